/*
 * Walks DQT and DHT bodies to find which tables they define, without keeping the table contents.
 * Both public functions hand a per-table reader to tablesOf, which calls it until the body is used
 * up. Each reader checks the leading id byte, marks its bit and skips the entries.
 */
#include "jpeg/table_definitions.h"

#include "io/input_buffer.h"
#include "jpeg/table_bits.h"

namespace jpegnorm {

namespace {

// T.81 B.2.4.1 and B.2.4.2: table classes and destinations.
constexpr std::uint8_t kMaxQuantPrecision = 1;  // Pq: 0 for 8-bit, 1 for 16-bit entries
constexpr std::uint8_t kMaxHuffmanClass = 1;    // Tc: 0 DC or lossless, 1 AC
constexpr int kQuantEntries = 64;
constexpr int kHuffmanCounts = 16;
constexpr int kMaxHuffmanValues = 256;

bool skip(InputBuffer& input, std::int64_t count) {
    if (!input.has(count)) {
        return false;
    }
    input.seek(count, 1);
    return true;
}

bool readQuantisationTable(InputBuffer& input, TableSet& tables) {
    std::uint8_t pqTq;
    if (!input.readByte(pqTq)) {
        return false;
    }
    const std::uint8_t pq = highNibble(pqTq);
    const std::uint8_t tq = lowNibble(pqTq);
    if (pq > kMaxQuantPrecision || tq > kMaxTableId) {
        return false;
    }
    tables |= tableBit(tq);
    // Pq 1 doubles the entry size: 64 * 2 = 128 bytes to pass over.
    return skip(input, kQuantEntries * (pq + 1));
}

bool readHuffmanTable(InputBuffer& input, TableSet& tables) {
    std::uint8_t tcTh;
    if (!input.readByte(tcTh)) {
        return false;
    }
    const std::uint8_t tc = highNibble(tcTh);
    const std::uint8_t th = lowNibble(tcTh);
    if (tc > kMaxHuffmanClass || th > kMaxTableId) {
        return false;
    }
    // Sixteen counts of at most 255 can reach 4080, so the sum needs more than a byte.
    int values = 0;
    for (int i = 0; i < kHuffmanCounts; ++i) {
        std::uint8_t count;
        if (!input.readByte(count)) {
            return false;
        }
        values += count;
    }
    if (values > kMaxHuffmanValues) {
        return false;
    }
    // An id byte of 0x12 is AC table 2 and sets bit 1 * 4 + 2 = 6.
    tables |= huffmanTableBit(tc, th);
    return skip(input, values);
}

template <typename ReadTable>
bool tablesOf(const std::uint8_t* body, std::size_t size, TableSet& defined, ReadTable readTable) {
    InputBuffer input;
    input.assign(body, size);
    TableSet tables = 0;
    // Each pass consumes at least the id byte or fails, so the loop ends; an empty body succeeds
    // with an empty set.
    while (input.available() > 0) {
        if (!readTable(input, tables)) {
            return false;
        }
    }
    defined = tables;
    return true;
}

}  // namespace

bool quantisationTablesOf(const std::uint8_t* body, std::size_t size, TableSet& defined) {
    return tablesOf(body, size, defined, readQuantisationTable);
}

bool huffmanTablesOf(const std::uint8_t* body, std::size_t size, TableSet& defined) {
    return tablesOf(body, size, defined, readHuffmanTable);
}

}  // namespace jpegnorm
