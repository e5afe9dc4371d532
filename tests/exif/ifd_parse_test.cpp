#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exif/exif_constants.h"
#include "exif/ifd.h"
#include "exif_fixtures.h"
#include "io/input_buffer.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

constexpr std::uint8_t kOrders[] = {kLittleEndian, kBigEndian};

// One 12-byte record; `field` is the 4-byte value field in file order.
struct Record {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    Bytes field;
};

Bytes offsetField(std::uint32_t offset, std::uint8_t order) {
    return ByteBuilder().u32(offset, order);
}

Bytes inlineField(Bytes bytes) {
    bytes.resize(4, 0);
    return bytes;
}

// A TIFF structure assembled piece by piece at the offsets the test chooses.
class Tiff {
  public:
    explicit Tiff(std::uint8_t order) : order_(order) {}

    Tiff& put(std::uint32_t offset, const Bytes& bytes) {
        if (bytes_.size() < offset + bytes.size()) {
            bytes_.resize(offset + bytes.size(), 0xEE);
        }
        std::copy(bytes.begin(), bytes.end(), bytes_.begin() + offset);
        return *this;
    }
    // TIFF 6.0 section 2: count, records, next-IFD offset.
    Tiff& directory(std::uint32_t offset, const std::vector<Record>& records, std::uint32_t next) {
        ByteBuilder table;
        table.u16(static_cast<unsigned>(records.size()), order_);
        for (const Record& r : records) {
            table.u16(r.tag, order_).u16(r.type, order_).u32(r.count, order_).bytes(r.field);
        }
        table.u32(next, order_);
        return put(offset, table);
    }
    Tiff& pad(std::size_t count) {
        bytes_.resize(bytes_.size() + count, 0xEE);
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

  private:
    std::uint8_t order_;
    Bytes bytes_;
};

struct ParseResult {
    bool ok = false;
    std::string tree;  // describeExif of every directory attached
    std::int64_t cursor = -1;
    std::size_t children = 0;
};

// parseIfd on the structure with IFD0 at `first`, as the EXIF segment calls it.
ParseResult parse(const Tiff& tiff, std::uint8_t order, std::uint32_t first = 8) {
    InputBuffer input;
    input.assign(tiff.bytes().data(), tiff.bytes().size());
    input.seek(first, 0);
    Node parent;
    ParseResult result;
    result.ok = parseIfd(input, order, parent, 0, input.bufferSize - first);
    result.cursor = input.cursor;
    result.children = parent.childCount();
    for (auto& child : parent.children()) {
        result.tree += describeExif(*child);
    }
    return result;
}

// Elements of one type in file order: rationals as numerator, denominator.
Bytes elements(std::uint16_t type, const std::vector<std::uint32_t>& items, std::uint8_t order) {
    ByteBuilder out;
    for (std::uint32_t item : items) {
        switch (typeSize(type)) {
            case 1:
                out.u8(item);
                break;
            case 2:
                out.u16(item, order);
                break;
            default:
                out.u32(item, order);
                break;
        }
    }
    return out;
}

struct EntryCase {
    const char* name;
    std::uint16_t type;
    std::uint32_t count;
    std::vector<std::uint32_t> items;  // the elements, stored in place or at offset 26
    bool inPlace;
    const char* expected;  // the directory, or "" when the parse must fail
};

// IFD0 at 8 holds one record; data placed elsewhere starts at 26, right
// behind the table (8 + 2 + 12 + 4).
const EntryCase kEntryCases[] = {
    {"two shorts in place", kTypeShort, 2, {1, 2}, true, "ifd\n  0100 type=3 values=3:1,3:2\n"},
    {"three shorts at an offset",
     kTypeShort,
     3,
     {1, 2, 3},
     false,
     "ifd\n  0100 type=3 values=3:1,3:2,3:3\n"},
    {"ascii of four in place",
     kTypeAscii,
     4,
     {'a', 'b', 'c', 0},
     true,
     "ifd\n  0100 type=2 values=2:97,2:98,2:99,2:0\n"},
    {"ascii of five at an offset",
     kTypeAscii,
     5,
     {'a', 'b', 'c', 'd', 0},
     false,
     "ifd\n  0100 type=2 values=2:97,2:98,2:99,2:100,2:0\n"},
    {"one rational at an offset",
     kTypeRational,
     1,
     {3, 4},
     false,
     "ifd\n  0100 type=5 values=5:3/4\n"},
    {"count 0 reads no field", kTypeLong, 0, {0xFFFFFFF0}, true, "ifd\n  0100 type=4\n"},
    {"type 0 with count 0 stays", 0, 0, {}, true, "ifd\n  0100 type=0\n"},
    {"type 13 with count 0 stays", 13, 0, {}, true, "ifd\n  0100 type=13\n"},
    {"type 13 with elements fails", 13, 1, {}, true, ""},
    {"type 0 with elements fails", 0, 5, {}, true, ""},
    {"values past the data fail", kTypeLong, 64, {1, 2}, false, ""},
    {"a huge count fails before allocating", kTypeByte, 0xFFFFFFFF, {1}, false, ""},
};

TEST(IfdParseTest, ValuesInPlaceAndAtOffsets) {
    for (const EntryCase& c : kEntryCases) {
        for (std::uint8_t order : kOrders) {
            SCOPED_TRACE(std::string(c.name) + (order == kBigEndian ? " MM" : " II"));
            const Bytes data = elements(c.type, c.items, order);
            Tiff tiff(order);
            tiff.directory(
                8,
                {{0x0100, c.type, c.count, c.inPlace ? inlineField(data) : offsetField(26, order)}},
                0);
            if (!c.inPlace) {
                tiff.put(26, data);
            }
            const ParseResult result = parse(tiff, order);
            const bool mustParse = *c.expected != '\0';
            ASSERT_EQ(result.ok, mustParse);
            EXPECT_EQ(result.tree, c.expected);
            if (!mustParse) {
                EXPECT_EQ(result.children, 0u) << "a failed parse attaches nothing";
            }
        }
    }
}

TEST(IfdParseTest, EmptyDirectoryIsAttached) {
    for (std::uint8_t order : kOrders) {
        Tiff tiff(order);
        tiff.directory(8, {}, 0).pad(4);
        const ParseResult result = parse(tiff, order);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.tree, "ifd\n");
        EXPECT_EQ(result.cursor, 14);  // right behind the next-IFD offset
    }
}

// IFD0 (8): Exif pointer to a directory at 40 with three entries, chained to a
// second one at 82; the pointer entry holds both.
TEST(IfdParseTest, PointerEntriesHoldTheirChain) {
    for (std::uint8_t order : kOrders) {
        Tiff tiff(order);
        tiff.directory(8, {{kTagExifIfdPointer, kTypeLong, 1, offsetField(40, order)}}, 0);
        tiff.directory(40,
                       {{0x9000, kTypeUndefined, 4, {'0', '2', '3', '0'}},
                        {0xA002, kTypeLong, 1, ByteBuilder().u32(640, order)},
                        {0xA003, kTypeShort, 1, inlineField(ByteBuilder().u16(480, order))}},
                       82);
        tiff.directory(82, {{0xA005, kTypeLong, 1, offsetField(100, order)}}, 0);
        tiff.directory(100, {{0x0001, kTypeAscii, 4, {'R', '9', '8', 0}}}, 0);
        const ParseResult result = parse(tiff, order);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.tree,
                  "ifd\n"
                  "  8769 type=4\n"
                  "    ifd\n"
                  "      9000 type=7 values=7:48,7:50,7:51,7:48\n"
                  "      a002 type=4 values=4:640\n"
                  "      a003 type=3 values=3:480\n"
                  "    ifd\n"
                  "      a005 type=4\n"
                  "        ifd\n"
                  "          0001 type=2 values=2:82,2:57,2:56,2:0\n");
    }
}

// A GPS pointer with count 0 repeating the Exif pointer's offset, as some
// writers leave it: it designates nothing and is left out.
TEST(IfdParseTest, PointerWithoutValueIsLeftOut) {
    for (std::uint8_t order : kOrders) {
        Tiff tiff(order);
        tiff.directory(8,
                       {{kTagExifIfdPointer, kTypeLong, 1, offsetField(38, order)},
                        {kTagGpsIfdPointer, kTypeLong, 0, offsetField(38, order)}},
                       0);
        tiff.directory(38, {}, 0);
        const ParseResult result = parse(tiff, order);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.tree, "ifd\n  8769 type=4\n    ifd\n");
    }
}

struct ThumbnailCase {
    const char* name;
    std::vector<Record> (*records)(std::uint8_t order);
    bool hasThumbnail;
};

// IFD1 at 26 behind IFD0 at 8; the thumbnail's 5 bytes lie at 80.
const ThumbnailCase kThumbnailCases[] = {
    {"offset first",
     [](std::uint8_t o) {
         return std::vector<Record>{
             {0x0103, kTypeShort, 1, inlineField(ByteBuilder().u16(6, o))},
             {kTagJpegInterchangeFormat, kTypeLong, 1, offsetField(80, o)},
             {kTagJpegInterchangeFormatLength, kTypeLong, 1, offsetField(5, o)}};
     },
     true},
    {"length first",
     [](std::uint8_t o) {
         return std::vector<Record>{
             {0x0103, kTypeShort, 1, inlineField(ByteBuilder().u16(6, o))},
             {kTagJpegInterchangeFormatLength, kTypeLong, 1, offsetField(5, o)},
             {kTagJpegInterchangeFormat, kTypeLong, 1, offsetField(80, o)}};
     },
     true},
    {"offset alone",
     [](std::uint8_t o) {
         return std::vector<Record>{{0x0103, kTypeShort, 1, inlineField(ByteBuilder().u16(6, o))},
                                    {kTagJpegInterchangeFormat, kTypeLong, 1, offsetField(80, o)}};
     },
     false},
    {"length 0",
     [](std::uint8_t o) {
         return std::vector<Record>{
             {0x0103, kTypeShort, 1, inlineField(ByteBuilder().u16(6, o))},
             {kTagJpegInterchangeFormat, kTypeLong, 1, offsetField(80, o)},
             {kTagJpegInterchangeFormatLength, kTypeLong, 1, offsetField(0, o)}};
     },
     false},
    {"thumbnail past the data is left out",
     [](std::uint8_t o) {
         return std::vector<Record>{
             {0x0103, kTypeShort, 1, inlineField(ByteBuilder().u16(6, o))},
             {kTagJpegInterchangeFormat, kTypeLong, 1, offsetField(82, o)},
             {kTagJpegInterchangeFormatLength, kTypeLong, 1, offsetField(5, o)}};
     },
     false},
    {"thumbnail far outside is left out",
     [](std::uint8_t o) {
         return std::vector<Record>{
             {0x0103, kTypeShort, 1, inlineField(ByteBuilder().u16(6, o))},
             {kTagJpegInterchangeFormat, kTypeLong, 1, offsetField(0xFFFFFFF0, o)},
             {kTagJpegInterchangeFormatLength, kTypeLong, 1, offsetField(0x7FFFFFFF, o)}};
     },
     false},
};

TEST(IfdParseTest, ThumbnailPairInEitherOrder) {
    for (const ThumbnailCase& c : kThumbnailCases) {
        for (std::uint8_t order : kOrders) {
            SCOPED_TRACE(std::string(c.name) + (order == kBigEndian ? " MM" : " II"));
            Tiff tiff(order);
            tiff.directory(8, {{0x010F, kTypeAscii, 2, {'X', 0, 0, 0}}}, 26);
            const std::vector<Record> records = c.records(order);
            tiff.directory(26, records, 0);
            tiff.put(80, {0xFF, 0xD8, 0xAA, 0xFF, 0xD9});
            const ParseResult result = parse(tiff, order);
            ASSERT_TRUE(result.ok);
            std::string expected =
                "ifd\n  010f type=2 values=2:88,2:0\nifd\n  0103 type=3 values=3:6\n";
            if (c.hasThumbnail) {
                expected += "  0201 type=4 data=ffd8aaffd9\n  0202 type=4\n";
                EXPECT_EQ(result.cursor, 85) << "the scan of the chain ends behind the thumbnail";
            }
            EXPECT_EQ(result.tree, expected);
        }
    }
}

TEST(IfdParseTest, CursorMovesBackToDataBeforeTheTable) {
    for (std::uint8_t order : kOrders) {
        Tiff tiff(order);
        tiff.put(8, elements(kTypeShort, {7, 8, 9}, order));  // 8 to 14
        tiff.directory(14, {{0x0100, kTypeShort, 3, offsetField(8, order)}}, 0);
        tiff.pad(8);
        const ParseResult result = parse(tiff, order, 14);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.tree, "ifd\n  0100 type=3 values=3:7,3:8,3:9\n");
        EXPECT_EQ(result.cursor, 14);
    }
}

// A chain of Exif pointers `levels` deep below IFD0, one directory every 18 bytes.
Tiff nested(std::uint8_t order, int levels) {
    Tiff tiff(order);
    std::uint32_t at = 8;
    for (int level = 0; level < levels; ++level) {
        tiff.directory(at, {{kTagExifIfdPointer, kTypeLong, 1, offsetField(at + 18, order)}}, 0);
        at += 18;
    }
    tiff.directory(at, {}, 0);
    return tiff.pad(16);
}

TEST(IfdParseTest, NestingIsBounded) {
    for (std::uint8_t order : kOrders) {
        EXPECT_TRUE(parse(nested(order, 8), order).ok);
        const ParseResult tooDeep = parse(nested(order, 9), order);
        EXPECT_FALSE(tooDeep.ok);
        EXPECT_EQ(tooDeep.children, 0u);
        EXPECT_FALSE(parse(nested(order, 5000), order).ok) << "no stack overflow";
    }
}

struct HostileCase {
    const char* name;
    Tiff (*build)(std::uint8_t order);
};

// Offsets that lead back into directories or multiply the data: each must
// end the parse as a failure, quickly and without large allocations.
const HostileCase kHostileCases[] = {
    {"next-IFD offset to itself",
     [](std::uint8_t o) {
         Tiff t(o);
         return t.directory(8, {{0x0100, kTypeShort, 1, inlineField(ByteBuilder().u16(1, o))}}, 8)
             .pad(64);
     }},
    {"IFD1 chained back to IFD0",
     [](std::uint8_t o) {
         Tiff t(o);
         return t.directory(8, {}, 14).directory(14, {}, 8).pad(64);
     }},
    {"next-IFD offset into the middle of its own table",
     [](std::uint8_t o) {
         Tiff t(o);
         return t
             .directory(
                 8,
                 {{0x0100, kTypeLong, 0, inlineField({})}, {0x0101, kTypeLong, 0, inlineField({})}},
                 12)
             .pad(64);
     }},
    {"pointer to its own directory",
     [](std::uint8_t o) {
         Tiff t(o);
         return t.directory(8, {{kTagExifIfdPointer, kTypeLong, 1, offsetField(8, o)}}, 0).pad(64);
     }},
    {"sub-directory pointing back to IFD0",
     [](std::uint8_t o) {
         Tiff t(o);
         return t.directory(8, {{kTagExifIfdPointer, kTypeLong, 1, offsetField(26, o)}}, 0)
             .directory(26, {{kTagInteropIfdPointer, kTypeLong, 1, offsetField(8, o)}}, 0)
             .pad(64);
     }},
    {"two entries sharing one large block",
     [](std::uint8_t o) {
         Tiff t(o);
         t.directory(8,
                     {{0x0100, kTypeUndefined, 600, offsetField(40, o)},
                      {0x0101, kTypeUndefined, 600, offsetField(40, o)}},
                     0);
         return t.put(40, Bytes(600, 0x55));
     }},
    {"two thumbnails over the same bytes",
     [](std::uint8_t o) {
         Tiff t(o);
         t.directory(8,
                     {{kTagJpegInterchangeFormat, kTypeLong, 1, offsetField(60, o)},
                      {kTagJpegInterchangeFormatLength, kTypeLong, 1, offsetField(600, o)},
                      {kTagJpegInterchangeFormat, kTypeLong, 1, offsetField(60, o)},
                      {kTagJpegInterchangeFormatLength, kTypeLong, 1, offsetField(600, o)}},
                     0);
         return t.put(60, Bytes(600, 0x55));
     }},
    {"table reaching the end of the data",
     [](std::uint8_t o) {
         Tiff t(o);
         // Two records announced, the data ends right behind the first one.
         t.directory(8, {{0x0100, kTypeShort, 1, inlineField({})}}, 0);
         t.put(8, ByteBuilder().u16(2, o));
         Bytes all = t.bytes();
         all.resize(8 + 2 + 12);
         Tiff cut(o);
         return cut.put(0, all);
     }},
};

TEST(IfdParseTest, HostileOffsetsFail) {
    for (const HostileCase& c : kHostileCases) {
        for (std::uint8_t order : kOrders) {
            SCOPED_TRACE(std::string(c.name) + (order == kBigEndian ? " MM" : " II"));
            const ParseResult result = parse(c.build(order), order);
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.children, 0u);
        }
    }
}

TEST(IfdParseTest, OneEntryMayUseTheWholeData) {
    for (std::uint8_t order : kOrders) {
        Tiff tiff(order);
        tiff.directory(8, {{0x927C, kTypeUndefined, 600, offsetField(26, order)}}, 0);
        tiff.put(26, Bytes(600, 0x55));
        const ParseResult result = parse(tiff, order);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.cursor, 626);
    }
}

}  // namespace

}  // namespace jpegnorm
