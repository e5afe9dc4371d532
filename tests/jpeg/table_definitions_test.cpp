/*
 * Runs the DQT and DHT body parsers over a table of segment bodies and checks two things: whether
 * a body is accepted and which tables it is said to define. Bodies come from the shared test
 * builders, and a flag in the case picks the parser. Well-formed bodies must yield the expected
 * set, and malformed ones must be refused with the output left untouched.
 */
#include "jpeg/table_definitions.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace jpegnorm {

namespace {

Bytes withoutLast(Bytes bytes) {
    bytes.pop_back();
    return bytes;
}

struct TablesCase {
    const char* name;
    bool huffman;
    Bytes body;
    bool parses;
    // One bit per table: quantisation table n is bit n, DC table n is bit n and AC table n is bit
    // 4 + n, so DC0 with AC1 gives 0x01 | 0x20 = 0x21.
    TableSet tables;
};

TEST(TableDefinitionsTest, ReadsWhichTablesABodyDefines) {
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
        // A pattern that no accepted case expects, so a parser that writes its output before
        // failing is noticed.
        TableSet tables = 0x55;
        const bool parses = c.huffman ? huffmanTablesOf(c.body.data(), c.body.size(), tables)
                                      : quantisationTablesOf(c.body.data(), c.body.size(), tables);
        EXPECT_EQ(parses, c.parses) << c.name;
        EXPECT_EQ(tables, c.parses ? c.tables : 0x55) << c.name << ": output on failure";
    }
}

}  // namespace

}  // namespace jpegnorm
