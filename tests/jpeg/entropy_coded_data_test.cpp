/*
 * Checks that two JPEG streams compare equal when their scan data matches, whatever metadata
 * surrounds it, and that a stream whose segments cannot be followed never counts as equal.
 */
#include "jpeg/entropy_coded_data.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace jpegnorm {

namespace {

const Bytes kSos = {1, 1, 0x00, 0, 63, 0};

// SOI, an APPn of `app` bytes, the SOS and its data, EOI.
Bytes stream(std::size_t app, const Bytes& data) {
    return ByteBuilder()
        .marker(0xD8)
        .segment(0xE1, Bytes(app, 0x41))
        .segment(0xDA, kSos)
        .bytes(data)
        .marker(0xD9);
}

TEST(EntropyCodedDataTest, ComparesTheScansAloneAndRefusesStreamsItCannotWalk) {
    // The data includes a stuffed FF 00 and a restart marker FF D0, neither of which ends a scan.
    const Bytes data = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56};
    const Bytes reference = stream(4, data);
    struct Case {
        const char* name;
        Bytes other;
        bool same;
    };
    Bytes strayAndFill = ByteBuilder().marker(0xD8).bytes({0x00, 0xFF}).segment(0xE1, {1});
    strayAndFill = ByteBuilder().bytes(strayAndFill).segment(0xDA, kSos).bytes(data).marker(0xD9);
    // A segment length counts its own two bytes: 9 calls for seven more where two remain, and 1 is
    // too small to be valid.
    const Case cases[] = {
        {"other metadata", stream(40, data), true},
        {"a stray byte and a fill byte before a segment", strayAndFill, true},
        {"other scan data", stream(4, {0x12, 0xFF, 0x00, 0x35, 0xFF, 0xD0, 0x56}), false},
        {"no SOI", Bytes(reference.begin() + 2, reference.end()), false},
        {"a length cut by the end", ByteBuilder().marker(0xD8).bytes({0xFF, 0xE1, 0x00}), false},
        {"a segment past the end", ByteBuilder().marker(0xD8).bytes({0xFF, 0xE1, 0x00, 0x09, 1, 2}),
         false},
        {"a length below 2", ByteBuilder().marker(0xD8).bytes({0xFF, 0xE1, 0x00, 0x01}), false},
    };
    for (const Case& c : cases) {
        // Both argument orders are tried, so a malformed stream must be refused on either side.
        EXPECT_EQ(sameEntropyCodedData(reference, c.other), c.same) << c.name;
        EXPECT_EQ(sameEntropyCodedData(c.other, reference), c.same) << c.name;
    }
}

}  // namespace

}  // namespace jpegnorm
