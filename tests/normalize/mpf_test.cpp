#include "normalize/mpf.h"

#include <gtest/gtest.h>

#include "exif/exif_constants.h"
#include "jpeg/markers.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

// CIPA DC-007 5.2: "MPF\0", MP header, MP Index IFD with NumberOfImages and
// MPEntry, the entries (attribute, size, offset, two dependents).
Bytes mpfBody(std::uint8_t order, const std::vector<std::uint32_t>& offsets,
              const std::vector<std::uint32_t>& sizes = {}) {
    ByteBuilder b;
    // Offsets inside the body count from the MP header, which begins at index 4 behind the
    // identifier. The header takes 8 bytes: byte order, 42, and the offset 8 of the directory that
    // follows directly.
    b.text("MPF").u8(0).text(order == kBigEndian ? "MM" : "II").u16(42, order).u32(8, order);
    b.u16(2, order);
    b.u16(0xB001, order)
        .u16(kTypeLong, order)
        .u32(1, order)
        .u32(static_cast<std::uint32_t>(offsets.size()), order);
    // The entries stand outside the directory because 16 bytes per image do not fit a 4-byte value
    // field. Their offset is 8 (header) + 2 (entry count) + 24 (two 12-byte entries) + 4 (next-IFD
    // offset) = 38.
    b.u16(0xB002, order)
        .u16(kTypeUndefined, order)
        .u32(16 * static_cast<std::uint32_t>(offsets.size()), order)
        .u32(8 + 2 + 24 + 4, order);
    b.u32(0, order);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        // Images without a given size get 100, so an untouched size can be told from a rewritten
        // one.
        const std::uint32_t size = i < sizes.size() ? sizes[i] : 100;
        b.u32(0, order).u32(size, order).u32(offsets[i], order).u16(0, order).u16(0, order);
    }
    return b;
}

// Field `within` (4: size, 8: offset) of MP Entry `index`.
std::uint32_t entryField(const Node& mpf, std::uint8_t order, std::size_t index,
                         std::size_t within) {
    // The entries start at 4 + 38 = 42 in the body, so the offset field of entry 1 is at 42 + 16 +
    // 8 = 66. The position follows mpfBody's layout and is not checked against the node's size:
    // the entry must exist.
    const std::size_t at = 4 + 8 + 2 + 24 + 4 + 16 * index + within;
    const std::uint8_t* p = mpf.data() + at;
    // Each byte widened to 32 bits unsigned before the shift, not promoted to int.
    const auto byte = [p](std::size_t i) { return std::uint32_t{p[i]}; };
    return order == kBigEndian ? (byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3))
                               : (byte(3) << 24 | byte(2) << 16 | byte(1) << 8 | byte(0));
}

std::uint32_t entryOffset(const Node& mpf, std::uint8_t order, std::size_t index) {
    return entryField(mpf, order, index, 8);
}

std::uint32_t entrySize(const Node& mpf, std::uint8_t order, std::size_t index) {
    return entryField(mpf, order, index, 4);
}

std::unique_ptr<Node> segment(std::uint16_t code, const Bytes& body) {
    auto node = std::make_unique<Node>(code);
    // The size expectations below count 4 bytes ahead of a segment's body, 2 for the marker and 2
    // for this length field.
    node->hasLengthField = true;
    node->appendData(body.data(), body.size());
    return node;
}

TEST(MpfTest, ShiftsTheFurtherImagesAndLeavesThePrimaryAtZero) {
    for (std::uint8_t order : {kLittleEndian, kBigEndian}) {
        Node root;
        root.addChild(std::make_unique<Node>(kMarkerSoi));
        // Three entries make a body of 42 + 48 = 90 bytes. From the MP header on that leaves 86,
        // the DQT segment adds 65 + 4 = 69 and EOI 2, which gives 157 bytes up to the trailer.
        Node* mpf = root.addChild(segment(kMarkerApp2, mpfBody(order, {0, 5000, 9000})));
        root.addChild(segment(kMarkerDqt, Bytes(65, 1)));
        root.addChild(std::make_unique<Node>(kMarkerEoi));
        root.addChild(std::make_unique<Node>());  // the trailer
        // From the MP header: the rest of the segment body, the DQT segment
        // with marker and length field, EOI.
        EXPECT_EQ(bytesFromMpHeaderToTrailer(root, *mpf),
                  static_cast<std::int64_t>(mpf->size()) - 4 + 69 + 2);
        EXPECT_EQ(firstFurtherImageOffset(*mpf), 5000);
        ASSERT_TRUE(shiftMpfImageOffsets(root, *mpf, -1234));
        // Read back through the tree and not through mpf, so the check holds even if the rewrite
        // put a new node in that place.
        const Node& moved = *root.childAt(1);
        // Offset 0 marks the primary image and is left out of the shift, while 5000 becomes 3766
        // and 9000 becomes 7766.
        EXPECT_EQ(entryOffset(moved, order, 0), 0u);
        EXPECT_EQ(entryOffset(moved, order, 1), 5000u - 1234u);
        EXPECT_EQ(entryOffset(moved, order, 2), 9000u - 1234u);
        EXPECT_EQ(moved.code, kMarkerApp2);
        EXPECT_EQ(moved.size(), mpfBody(order, {0, 0, 0}).size());
        // Without a primary size every image keeps the size it gave.
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(entrySize(moved, order, i), 100u);
        }
    }
}

TEST(MpfTest, ThePrimaryImageEntryTakesTheSizeAsWritten) {
    for (std::uint8_t order : {kLittleEndian, kBigEndian}) {
        Node root;
        root.addChild(std::make_unique<Node>(kMarkerSoi));
        Node* mpf = root.addChild(segment(kMarkerApp2, mpfBody(order, {0, 5000})));
        root.addChild(segment(kMarkerDqt, Bytes(65, 1)));
        root.addChild(std::make_unique<Node>(kMarkerEoi));
        root.addChild(std::make_unique<Node>());  // the trailer
        // SOI, the MPF segment with marker and length field, DQT, EOI.
        const std::int64_t primary = 2 + 4 + static_cast<std::int64_t>(mpf->size()) + 69 + 2;
        // With two entries the MPF body has 42 + 32 = 74 bytes, so the sum is 2 + 4 + 74 + 69 + 2
        // = 151.
        EXPECT_EQ(primaryImageSize(root), primary);
        // A shift of 0 isolates the size argument: entry 0 takes it and entry 1 keeps its 100.
        ASSERT_TRUE(shiftMpfImageOffsets(root, *mpf, 0, primaryImageSize(root)));
        const Node& rewritten = *root.childAt(1);
        EXPECT_EQ(entrySize(rewritten, order, 0), static_cast<std::uint32_t>(primary));
        EXPECT_EQ(entryOffset(rewritten, order, 0), 0u);
        EXPECT_EQ(entrySize(rewritten, order, 1), 100u);
        EXPECT_EQ(entryOffset(rewritten, order, 1), 5000u);
    }
}

// An entry that lists no image (size 0, offset 0), wherever it stands among
// the entries, stays empty: only the primary image's entry takes the size.
TEST(MpfTest, AnEmptyEntryStaysEmpty) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> offsets, sizes;
        std::vector<std::uint32_t> expectedSizes;  // with the primary as P
    };
    // Stands in the case table for the primary size, which is known only once the tree is built.
    constexpr std::uint32_t P = 0xFFFFFFFF;
    const Case cases[] = {
        {"empty entry last", {0, 5000, 0}, {100, 100, 0}, {P, 100, 0}},
        {"empty entry between", {0, 0, 5000}, {100, 0, 100}, {P, 0, 100}},
        {"primary entry empty too", {0, 0}, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        for (std::uint8_t order : {kLittleEndian, kBigEndian}) {
            SCOPED_TRACE(std::string(c.name) + (order == kBigEndian ? " MM" : " II"));
            Node root;
            root.addChild(std::make_unique<Node>(kMarkerSoi));
            Node* mpf = root.addChild(segment(kMarkerApp2, mpfBody(order, c.offsets, c.sizes)));
            root.addChild(std::make_unique<Node>(kMarkerEoi));
            root.addChild(std::make_unique<Node>());  // the trailer
            const std::optional<std::int64_t> primary = primaryImageSize(root);
            ASSERT_TRUE(primary.has_value());
            // The shift of 7 moves 5000 to 5007, while an offset of 0 stays 0 for the primary and
            // the empty entries alike.
            ASSERT_TRUE(shiftMpfImageOffsets(root, *mpf, 7, primary));
            const Node& rewritten = *root.childAt(1);
            for (std::size_t i = 0; i < c.offsets.size(); ++i) {
                const std::uint32_t want = c.expectedSizes[i] == P
                                               ? static_cast<std::uint32_t>(*primary)
                                               : c.expectedSizes[i];
                EXPECT_EQ(entrySize(rewritten, order, i), want) << "entry " << i;
                EXPECT_EQ(entryOffset(rewritten, order, i), c.offsets[i] == 0 ? 0 : c.offsets[i] + 7)
                    << "entry " << i;
            }
        }
    }
}

TEST(MpfTest, LeavesAnIndexItCannotReadOrMoveAsItIs) {
    struct Case {
        const char* name;
        Bytes body;
        std::int64_t shift;
    };
    // A valid body of 74 bytes. Cutting 8 removes the offset and the two dependents of the last
    // entry, and shifting its offset of 100 by -100 would give 0, the value that marks the primary
    // image.
    const Bytes whole = mpfBody(kBigEndian, {0, 100});
    const Case cases[] = {
        {"no MP header", ByteBuilder().text("MPF").u8(0).text("XX"), 10},
        {"MP entries cut off", Bytes(whole.begin(), whole.end() - 8), 10},
        {"offset would fall below 1", whole, -100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node root;
        Node* mpf = root.addChild(segment(kMarkerApp2, c.body));
        EXPECT_FALSE(shiftMpfImageOffsets(root, *mpf, c.shift));
        // On refusal the same node must still be in place with its bytes unchanged, so the caller
        // can go on with the tree as it was.
        ASSERT_EQ(root.childAt(0), mpf);
        EXPECT_EQ(Bytes(mpf->data(), mpf->data() + mpf->size()), c.body);
    }
}

// The MP Index IFD's records are read whole or not at all: an index whose
// entry count passes but whose records are cut anywhere (in the count, in
// the MP Entry record, in a record behind it) is unreadable, and nothing is
// moved; the whole index reads.
TEST(MpfTest, AnIndexWhoseRecordsAreCutIsUnreadable) {
    // "MPF\0" (4), MP header (8), count (2), the records from byte 14.
    constexpr std::size_t kRecords = 14;
    for (std::uint8_t order : {kLittleEndian, kBigEndian}) {
        const Bytes whole = mpfBody(order, {0, 5000});
        struct Case {
            const char* name;
            std::size_t keep;  // bytes of the body that stay
        };
        const Case cases[] = {
            {"in the count", kRecords - 1},
            {"no record", kRecords},
            {"first record, one byte", kRecords + 1},
            {"first record, one byte short", kRecords + 11},
            {"second record (MP Entry) missing", kRecords + 12},
            {"second record, half", kRecords + 18},
            {"second record, one byte short", kRecords + 23},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (order == kBigEndian ? ", MM" : ", II"));
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep));
            Node root;
            root.addChild(std::make_unique<Node>(kMarkerSoi));
            Node* mpf = root.addChild(segment(kMarkerApp2, cut));
            root.addChild(std::make_unique<Node>(kMarkerEoi));
            root.addChild(std::make_unique<Node>());
            EXPECT_FALSE(mpImages(*mpf));
            EXPECT_FALSE(firstFurtherImageOffset(*mpf));
            EXPECT_FALSE(shiftMpfImageOffsets(root, *mpf, 10));
            EXPECT_FALSE(setMpImages(root, *mpf, {{0, 1}, {5000, 1}}));
            EXPECT_EQ(root.childAt(1), mpf);
            EXPECT_EQ(Bytes(mpf->data(), mpf->data() + mpf->size()), cut);
        }
        // A record cut behind the MP Entry record, the entries themselves
        // whole: the entries stand before the index, which ends the body.
        ByteBuilder early;
        early.text("MPF")
            .u8(0)
            .text(order == kBigEndian ? "MM" : "II")
            .u16(42, order)
            .u32(8 + 32, order);
        early.u32(0, order).u32(100, order).u32(0, order).u32(0, order);     // primary entry
        early.u32(0, order).u32(100, order).u32(5000, order).u32(0, order);  // second entry
        early.u16(3, order);
        early.u16(0xB001, order).u16(kTypeLong, order).u32(1, order).u32(2, order);
        early.u16(0xB002, order).u16(kTypeUndefined, order).u32(32, order).u32(8, order);
        early.u16(0xB003, order).u16(kTypeLong, order);  // cut after its type
        Node root;
        Node* mpf = root.addChild(segment(kMarkerApp2, early));
        EXPECT_FALSE(mpImages(*mpf));
        // With the third record whole it reads, the entries where they stand.
        early.u32(1, order).u32(0, order);
        Node* fixed = root.addChild(segment(kMarkerApp2, early));
        ASSERT_TRUE(mpImages(*fixed));
        EXPECT_EQ(mpImages(*fixed)->at(1).offset, 5000);
        // The whole index reads.
        Node wholeRoot;
        Node* complete = wholeRoot.addChild(segment(kMarkerApp2, whole));
        ASSERT_TRUE(mpImages(*complete));
        EXPECT_EQ(mpImages(*complete)->size(), 2u);
        EXPECT_EQ(firstFurtherImageOffset(*complete), 5000);
    }
}

}  // namespace

}  // namespace jpegnorm
