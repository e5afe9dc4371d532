#include "normalize/table_segments.h"

#include <gtest/gtest.h>

#include "jpeg/markers.h"
#include "test_support.h"
#include "tree/node.h"

namespace jpegnorm {

namespace {

// T.81 B.2.4.1: Pq|Tq and 64 or 128 entries.
Bytes quantTable(std::uint8_t pq, std::uint8_t tq) {
    return ByteBuilder().u8(static_cast<unsigned>(pq << 4 | tq)).fill(pq == 0 ? 64 : 128, 1);
}

// T.81 B.2.4.2: Tc|Th, 16 counts, the values; `values` codes of length 1..
Bytes huffmanTable(std::uint8_t tc, std::uint8_t th, unsigned values = 1) {
    return ByteBuilder()
        .u8(static_cast<unsigned>(tc << 4 | th))
        .u8(values)
        .fill(15, 0)
        .fill(values, 0);
}

Bytes withoutLast(Bytes bytes) {
    bytes.pop_back();
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    ByteBuilder builder;
    for (const Bytes& part : parts) {
        builder.bytes(part);
    }
    return builder;
}

struct TablesCase {
    const char* name;
    bool huffman;
    Bytes body;
    bool parses;
    TableSet tables;
};

TEST(TableSegmentsTest, ReadsWhichTablesABodyDefines) {
    const TablesCase cases[] = {
        {"DQT two 8-bit tables", false, concat({quantTable(0, 0), quantTable(0, 1)}), true, 0x03},
        {"DQT 16-bit table", false, quantTable(1, 3), true, 0x08},
        {"DQT empty body", false, {}, true, 0x00},
        {"DQT cut table", false, withoutLast(quantTable(0, 0)), false, 0},
        {"DQT trailing byte", false, concat({quantTable(0, 0), {0x01}}), false, 0},
        {"DQT Pq 2", false, quantTable(2, 0), false, 0},
        {"DQT Tq 4", false, quantTable(0, 4), false, 0},
        {"DHT DC0 AC1", true, concat({huffmanTable(0, 0), huffmanTable(1, 1)}), true, 0x21},
        {"DHT AC3 with 162 values", true, huffmanTable(1, 3, 162), true, 0x80},
        {"DHT counts past the body", true, withoutLast(huffmanTable(0, 0, 4)), false, 0},
        {"DHT Tc 2", true, huffmanTable(2, 0), false, 0},
        {"DHT Th 4", true, huffmanTable(0, 4), false, 0},
        {"DHT 255 values", true, ByteBuilder().u8(0x00).fill(15, 0).u8(255).fill(255, 0).build(),
         true, 0x01},
        {"DHT 257 values", true, ByteBuilder().u8(0x00).u8(2).fill(14, 0).u8(255).fill(257, 0),
         false, 0},
    };
    for (const TablesCase& c : cases) {
        TableSet tables = 0x55;
        const bool parses = c.huffman ? huffmanTablesOf(c.body.data(), c.body.size(), tables)
                                      : quantisationTablesOf(c.body.data(), c.body.size(), tables);
        EXPECT_EQ(parses, c.parses) << c.name;
        EXPECT_EQ(tables, c.parses ? c.tables : 0x55) << c.name << ": output on failure";
    }
}

TEST(TableSegmentsTest, ScanSelectsTheTablesItsBandDecodesWith) {
    struct Case {
        const char* name;
        Bytes sos;
        TableSet selected;
    };
    const Case cases[] = {
        // Ns, Cs Td|Ta..., Ss, Se, Ah|Al
        {"sequential, two components", {2, 1, 0x00, 2, 0x11, 0, 63, 0}, 0x33},
        {"progressive DC", {2, 1, 0x00, 2, 0x11, 0, 0, 0}, 0x03},
        {"progressive AC", {1, 2, 0x11, 1, 63, 0}, 0x20},
        {"lossless, predictor 1", {1, 1, 0x20, 1, 0, 0}, 0x04},
        {"cut header", {2, 1, 0x00}, kAllTables},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(huffmanTablesSelectedBy(c.sos.data(), c.sos.size()), c.selected) << c.name;
    }
}

// A top-level child for the merge cases: its code and body.
struct Part {
    std::uint16_t code;
    Bytes body;
};

// "DQT:130 SOS:6 DHT:18": the codes that remain, by name, with body sizes.
std::string mergeOf(std::uint16_t kind, const std::vector<Part>& parts) {
    Node root;
    for (const Part& part : parts) {
        auto node = std::make_unique<Node>(part.code);
        node->appendData(part.body.data(), part.body.size());
        root.addChild(std::move(node));
    }
    mergeTableSegments(root, kind);
    std::string out;
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        const Node& node = *root.childAt(i);
        const char* name = node.code == kMarkerDqt   ? "DQT"
                           : node.code == kMarkerDht ? "DHT"
                           : node.code == kMarkerSos ? "SOS"
                                                     : "other";
        if (!out.empty()) {
            out += ' ';
        }
        out.append(name).append(":").append(std::to_string(node.size()));
    }
    return out;
}

// SOS of one component: Ns 1, Cs 1, Td|Ta, Ss, Se, Ah|Al 0.
Bytes scan(std::uint8_t tdTa, std::uint8_t ss = 0, std::uint8_t se = 63) {
    return {1, 1, tdTa, ss, se, 0};
}

struct MergeCase {
    const char* name;
    std::uint16_t kind;
    std::vector<Part> in;
    std::string expected;
};

TEST(TableSegmentsTest, MergesIntoTheFirstOnlyWhereEveryScanKeepsItsTables) {
    const Bytes q0 = quantTable(0, 0), q1 = quantTable(0, 1);
    const Bytes dc0 = huffmanTable(0, 0), ac0 = huffmanTable(1, 0);
    const Bytes dc1 = huffmanTable(0, 1), ac1 = huffmanTable(1, 1);
    // 3640 tables of 18 bytes: 65520 bytes, 13 short of the most a body holds.
    Bytes nearlyFull;
    for (int i = 0; i < 3640; ++i) {
        nearlyFull.insert(nearlyFull.end(), dc0.begin(), dc0.end());
    }
    const MergeCase cases[] = {
        {"camera layout",
         kMarkerDqt,
         {{kMarkerDqt, q0}, {kMarkerDqt, q1}, {kMarkerSos, scan(0)}},
         "DQT:130 SOS:6"},
        {"a redefinition stays, later fresh tables merge",
         kMarkerDqt,
         {{kMarkerDqt, q0}, {kMarkerSos, scan(0)}, {kMarkerDqt, q0}, {kMarkerDqt, q1}},
         "DQT:130 SOS:6 DQT:65"},
        // A{DC0}, scan, B{DC0 DC1} redefines and stays; C{DC1} redefines what
        // B, kept in place, defined: moving C ahead would change scan 2.
        {"redefinition of a table kept in place",
         kMarkerDht,
         {{kMarkerDht, dc0},
          {kMarkerSos, scan(0x00)},
          {kMarkerDht, concat({dc0, dc1})},
          {kMarkerSos, scan(0x10)},
          {kMarkerDht, dc1}},
         "DHT:18 SOS:6 DHT:36 SOS:6 DHT:18"},
        {"fresh tables after a scan that does not use them",
         kMarkerDht,
         {{kMarkerDht, concat({dc0, ac0})}, {kMarkerSos, scan(0x00)}, {kMarkerDht, dc1}},
         "DHT:54 SOS:6"},
        // The scan decodes with the decoder's default DC1 and AC1 tables.
        {"tables a scan between used before they were defined",
         kMarkerDht,
         {{kMarkerDht, concat({dc0, ac0})}, {kMarkerSos, scan(0x11)}, {kMarkerDht, ac1}},
         "DHT:36 SOS:6 DHT:18"},
        {"an AC table after a progressive DC scan that lists it",
         kMarkerDht,
         {{kMarkerDht, dc1}, {kMarkerSos, scan(0x11, 0, 0)}, {kMarkerDht, ac1}},
         "DHT:36 SOS:6"},
        {"a body that is not whole tables stops the merge",
         kMarkerDqt,
         {{kMarkerDqt, q0}, {kMarkerDqt, {0x01, 0x02, 0x03}}, {kMarkerDqt, q1}},
         "DQT:65 DQT:3 DQT:65"},
        {"an unreadable first segment merges nothing",
         kMarkerDht,
         {{kMarkerDht, {0x30}}, {kMarkerDht, dc0}, {kMarkerDht, dc1}},
         "DHT:1 DHT:18 DHT:18"},
        {"a segment that would pass 65533 bytes stays",
         kMarkerDht,
         {{kMarkerDht, nearlyFull}, {kMarkerDht, dc1}, {kMarkerDht, {}}},
         "DHT:65520 DHT:18"},
        {"the other kind is left alone",
         kMarkerDht,
         {{kMarkerDqt, q0}, {kMarkerDqt, q1}},
         "DQT:65 DQT:65"},
    };
    for (const MergeCase& c : cases) {
        EXPECT_EQ(mergeOf(c.kind, c.in), c.expected) << c.name;
    }
}

TEST(TableSegmentsTest, MergedBodyHoldsTheBodiesInTreeOrder) {
    Node root;
    const Bytes first = quantTable(0, 0), second = quantTable(1, 2);
    for (const Bytes* body : {&first, &second}) {
        auto node = std::make_unique<Node>(kMarkerDqt);
        node->appendData(body->data(), body->size());
        root.addChild(std::move(node));
    }
    mergeTableSegments(root, kMarkerDqt);
    ASSERT_EQ(root.childCount(), 1u);
    const Node& merged = *root.childAt(0);
    EXPECT_EQ(Bytes(merged.data(), merged.data() + merged.size()), concat({first, second}));
}

}  // namespace

}  // namespace jpegnorm
