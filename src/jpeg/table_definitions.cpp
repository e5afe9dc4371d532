#include "jpeg/table_definitions.h"

#include "io/byte_cursor.h"
#include "jpeg/table_bits.h"

namespace jpegnorm {

namespace {

// T.81 B.2.4.1 and B.2.4.2: table classes and destinations.
constexpr std::uint8_t kMaxQuantPrecision = 1;  // Pq: 0 for 8-bit, 1 for 16-bit entries
constexpr std::uint8_t kMaxHuffmanClass = 1;    // Tc: 0 DC or lossless, 1 AC
constexpr int kQuantEntries = 64;
constexpr int kHuffmanCounts = 16;
constexpr int kMaxHuffmanValues = 256;

// Each routine reads one table at the cursor and leaves the cursor behind
// it; false when the table is not one T.81 allows or the body ends inside it
// (the cursor has then failed).
bool readQuantisationTable(ByteCursor& input, TableSet& tables) {
    const std::uint8_t pqTq = input.readU8();
    const std::uint8_t pq = highNibble(pqTq);
    const std::uint8_t tq = lowNibble(pqTq);
    if (input.failed() || pq > kMaxQuantPrecision || tq > kMaxTableId) {
        return false;
    }
    tables |= tableBit(tq);
    input.skip(kQuantEntries * (pq + 1));
    return input.ok();
}

bool readHuffmanTable(ByteCursor& input, TableSet& tables) {
    const std::uint8_t tcTh = input.readU8();
    const std::uint8_t tc = highNibble(tcTh);
    const std::uint8_t th = lowNibble(tcTh);
    if (input.failed() || tc > kMaxHuffmanClass || th > kMaxTableId) {
        return false;
    }
    int values = 0;
    for (int i = 0; i < kHuffmanCounts; ++i) {
        values += input.readU8();
    }
    if (input.failed() || values > kMaxHuffmanValues) {
        return false;
    }
    tables |= huffmanTableBit(tc, th);
    input.skip(values);
    return input.ok();
}

template <typename ReadTable>
bool tablesOf(const std::uint8_t* body, std::size_t size, TableSet& defined, ReadTable readTable) {
    ByteCursor input(body, size);
    TableSet tables = 0;
    while (input.remaining() > 0) {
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
