/*
 * Checks how an SOS body, given without marker and length, is read into a ScanHeader by
 * readScanHeader and turned into a set of Huffman tables by huffmanTablesSelectedBy. Both take the
 * same layout: a count, two bytes per component, then three closing bytes. For a body that is no
 * scan header the first returns false and the second answers with kAllTables.
 */
#include "jpeg/scan_header.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace jpegnorm {

namespace {

TEST(ScanHeaderTest, ScanSelectsTheTablesItsBandDecodesWith) {
    struct Case {
        const char* name;
        Bytes sos;
        // DC table n is bit n and AC table n is bit 4 + n, so Td|Ta 0x00 and 0x11 together give
        // 0x33. A DC band drops the AC bits (0x03), an AC band the DC bits (0x11 gives 0x20), and
        // lossless Td 2 gives 0x04.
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

TEST(ScanHeaderTest, ReadsTheFieldsOfAnSosBody) {
    // Ns 2; Cs 1 Td 0 Ta 1; Cs 0x52 Td 1 Ta 1; Ss 1, Se 5, Ah 2, Al 1.
    const Bytes body = {2, 1, 0x01, 0x52, 0x11, 1, 5, 0x21};
    ScanHeader scan;
    ASSERT_TRUE(readScanHeader(body.data(), body.size(), scan));
    EXPECT_EQ(scan.componentCount, 2);
    EXPECT_EQ(scan.components[0].cs, 1);
    EXPECT_EQ(scan.components[0].td, 0);
    EXPECT_EQ(scan.components[0].ta, 1);
    EXPECT_EQ(scan.components[1].cs, 0x52);
    EXPECT_EQ(scan.components[1].td, 1);
    EXPECT_EQ(scan.ss, 1);
    EXPECT_EQ(scan.se, 5);
    EXPECT_EQ(scan.ah, 2);
    EXPECT_EQ(scan.al, 1);
}

TEST(ScanHeaderTest, RefusesBodiesThatAreNotScanHeaders) {
    struct Case {
        const char* name;
        Bytes body;
    };
    const Case cases[] = {
        {"empty", {}},
        {"Ns 0", {0, 0, 63, 0}},
        {"Ns 5", {5, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 63, 0}},
        {"cut in a component", {2, 1, 0x00, 2}},
        {"no Ah|Al", {1, 1, 0x00, 0, 63}},
    };
    for (const Case& c : cases) {
        ScanHeader scan;
        // 9 is an Ss that no row contains, so a write to the output before the refusal would show.
        // The Ns 5 body is otherwise complete, so it is refused for its count alone.
        scan.ss = 9;
        EXPECT_FALSE(readScanHeader(c.body.data(), c.body.size(), scan)) << c.name;
        EXPECT_EQ(scan.ss, 9) << c.name << ": output on failure";
        EXPECT_EQ(huffmanTablesSelectedBy(c.body.data(), c.body.size()), kAllTables) << c.name;
    }
}

}  // namespace

}  // namespace jpegnorm
