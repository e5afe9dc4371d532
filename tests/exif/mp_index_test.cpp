#include "exif/mp_index.h"

#include <gtest/gtest.h>

#include "exif/exif_constants.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

// "MPF\0", the MP header (byte order, 42, the MP Index IFD at 8), the index
// (NumberOfImages, MPEntry, no next IFD), then one 16-byte entry per image:
// attribute, size, data offset, two dependent entries.
Bytes mpfBody(std::uint8_t order, std::uint32_t entryBytes = 32) {
    ByteBuilder b;
    b.text("MPF").u8(0).text(order == kBigEndian ? "MM" : "II").u16(42, order).u32(8, order);
    b.u16(2, order);
    b.u16(0xB001, order).u16(kTypeLong, order).u32(1, order).u32(2, order);
    b.u16(kTagMpEntry, order).u16(kTypeUndefined, order).u32(entryBytes, order).u32(38, order);
    b.u32(0, order);
    b.u32(0x20030000, order).u32(1234, order).u32(0, order).u32(0, order);  // primary image
    b.u32(0x00020000, order).u32(567, order).u32(8000, order).u32(0, order);
    return b;
}

// The entries in order, each with its values and where its size and offset
// fields stand in the body, for the writer to change them in place.
TEST(MpIndexTest, ReadsEveryEntryWithItsFieldPositions) {
    for (std::uint8_t order : {kLittleEndian, kBigEndian}) {
        SCOPED_TRACE(order == kBigEndian ? "MM" : "II");
        const Bytes body = mpfBody(order);
        const std::optional<MpIndex> index = readMpIndex(body);
        ASSERT_TRUE(index);
        EXPECT_EQ(index->byteOrder, order);
        ASSERT_EQ(index->entries.size(), 2u);
        // The entries start at 4 + 38 = 42 in the body.
        EXPECT_EQ(index->entries[0].sizeAt, 46);
        EXPECT_EQ(index->entries[0].offsetAt, 50);
        EXPECT_EQ(index->entries[0].size, 1234u);
        EXPECT_EQ(index->entries[0].offset, 0u);
        EXPECT_EQ(index->entries[1].sizeAt, 62);
        EXPECT_EQ(index->entries[1].offsetAt, 66);
        EXPECT_EQ(index->entries[1].size, 567u);
        EXPECT_EQ(index->entries[1].offset, 8000u);
    }
}

// Every way the index fails to read: the TIFF header, the directory's count
// and records (the count passes, a record is cut), the MP Entry value.
TEST(MpIndexTest, AnIndexThatDoesNotLieWholeInTheBodyDoesNotRead) {
    struct Case {
        const char* name;
        Bytes body;
    };
    const Bytes whole = mpfBody(kBigEndian);
    const auto cut = [&](std::size_t keep) {
        return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
    };
    Bytes noEntryTag = whole;
    noEntryTag[4 + 8 + 2 + 12 + 1] = 0x03;  // the MPEntry record names 0xB003
    Bytes indexBeyond = whole;
    indexBeyond[4 + 7] = 0xF0;  // the MP Index IFD at 240
    Bytes badMark = whole;
    badMark[5] = 'I';  // "MI"
    const Case cases[] = {
        {"no body", {}},
        {"identifier only", cut(4)},
        {"byte-order mark other than II or MM", badMark},
        {"header cut", cut(4 + 7)},
        {"index beyond the body", indexBeyond},
        {"count cut", cut(4 + 8 + 1)},
        {"count passes, first record cut", cut(4 + 8 + 2 + 11)},
        {"count passes, MP Entry record cut", cut(4 + 8 + 2 + 12 + 11)},
        {"entries cut", cut(whole.size() - 1)},
        {"entry bytes no multiple of 16", mpfBody(kBigEndian, 31)},
        {"entry bytes past the body", mpfBody(kBigEndian, 48)},
        {"no MP Entry record", noEntryTag},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(readMpIndex(c.body)) << c.name;
    }
}

}  // namespace

}  // namespace jpegnorm
