#include "normalize/table_segments.h"

#include <algorithm>

#include "io/input_buffer.h"
#include "jpeg/markers.h"
#include "tree/node.h"

namespace jpegnorm {

namespace {

// T.81 B.2.4.1 and B.2.4.2: table classes and destinations.
constexpr std::uint8_t kMaxQuantPrecision = 1;  // Pq: 0 for 8-bit, 1 for 16-bit entries
constexpr std::uint8_t kMaxTableId = 3;         // Tq, Th
constexpr std::uint8_t kMaxHuffmanClass = 1;    // Tc: 0 DC or lossless, 1 AC
constexpr int kQuantEntries = 64;
constexpr int kHuffmanCounts = 16;
constexpr int kMaxHuffmanValues = 256;
constexpr int kAcTableBit = 4;

// Largest body a segment length field can count: it counts its own two bytes.
constexpr std::size_t kMaxSegmentBody = static_cast<std::size_t>(kMaxSegmentLength) - 2;

std::uint8_t highNibble(std::uint8_t byte) {
    return static_cast<std::uint8_t>(byte >> 4);
}
std::uint8_t lowNibble(std::uint8_t byte) {
    return static_cast<std::uint8_t>(byte & 0x0F);
}
TableSet tableBit(int index) {
    return static_cast<TableSet>(1u << index);
}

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
    tables |= tableBit(tc * kAcTableBit + th);
    return skip(input, values);
}

template <typename ReadTable>
bool tablesOf(const std::uint8_t* body, std::size_t size, TableSet& defined, ReadTable readTable) {
    InputBuffer input;
    input.assign(body, size);
    TableSet tables = 0;
    while (input.available() > 0) {
        if (!readTable(input, tables)) {
            return false;
        }
    }
    defined = tables;
    return true;
}

bool isTableSegment(const Node* node, std::uint16_t kind) {
    return node != nullptr && node->code == kind;
}

bool definesTables(const Node& node, std::uint16_t kind, TableSet& tables) {
    return kind == kMarkerDqt ? quantisationTablesOf(node.data(), node.size(), tables)
                              : huffmanTablesOf(node.data(), node.size(), tables);
}

}  // namespace

bool quantisationTablesOf(const std::uint8_t* body, std::size_t size, TableSet& defined) {
    return tablesOf(body, size, defined, readQuantisationTable);
}

bool huffmanTablesOf(const std::uint8_t* body, std::size_t size, TableSet& defined) {
    return tablesOf(body, size, defined, readHuffmanTable);
}

// T.81 B.2.3: Ns, then Ns times Cs and Td|Ta, then Ss, Se and Ah|Al.
TableSet huffmanTablesSelectedBy(const std::uint8_t* body, std::size_t size) {
    InputBuffer input;
    input.assign(body, size);
    std::uint8_t ns;
    if (!input.readByte(ns)) {
        return kAllTables;
    }
    TableSet dc = 0, ac = 0;
    for (int i = 0; i < ns; ++i) {
        std::uint8_t cs, tdTa;
        if (!input.readByte(cs) || !input.readByte(tdTa)) {
            return kAllTables;
        }
        // A selector above 3 names no table; masking keeps the set
        // conservative without reading outside it.
        dc |= tableBit(highNibble(tdTa) & kMaxTableId);
        ac |= tableBit(kAcTableBit + (lowNibble(tdTa) & kMaxTableId));
    }
    std::uint8_t ss, se;
    if (!input.readByte(ss) || !input.readByte(se)) {
        return kAllTables;
    }
    TableSet selected = 0;
    if (ss == 0 || se == 0) {
        selected |= dc;
    }
    if (se > 0) {
        selected |= ac;
    }
    return selected;
}

void mergeTableSegments(Node& root, std::uint16_t kind) {
    Node::Children& children = root.children();
    Node* target = nullptr;
    TableSet defined = 0;
    TableSet selectedSinceTarget = 0;
    for (std::unique_ptr<Node>& slot : children) {
        if (target != nullptr && kind == kMarkerDht && slot && slot->code == kMarkerSos) {
            selectedSinceTarget |= huffmanTablesSelectedBy(slot->data(), slot->size());
        }
        if (!isTableSegment(slot.get(), kind)) {
            continue;
        }
        TableSet tables = 0;
        if (!definesTables(*slot, kind, tables)) {
            break;
        }
        if (target == nullptr) {
            target = slot.get();
            defined = tables;
            continue;
        }
        const bool fresh = (tables & (defined | selectedSinceTarget)) == 0;
        const bool fits =
            target->size() <= kMaxSegmentBody && slot->size() <= kMaxSegmentBody - target->size();
        defined |= tables;
        if (fresh && fits) {
            target->appendData(slot->data(), slot->size());
            slot.reset();
        }
    }
    std::erase_if(children, [](const std::unique_ptr<Node>& slot) { return !slot; });
}

}  // namespace jpegnorm
