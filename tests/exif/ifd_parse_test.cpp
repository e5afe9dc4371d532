/*
 * Feeds hand-built TIFF structures to parseIfd and checks the directory tree, the warning lines
 * and the final cursor position that come out. Tiff places tables and data at offsets chosen by
 * each test, parse() runs the parser over those bytes and reduces the outcome to text and numbers,
 * and the tests compare these with expected strings. Tables of cases cover value placement,
 * thumbnails, misleading offsets and an unreadable IFD0, in both byte orders. The order given to
 * the builders has to match the one given to parse(), since no test writes a byte-order mark into
 * the data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exif/exif_constants.h"
#include "exif/ifd.h"
#include "exif_fixtures.h"
#include "io/byte_cursor.h"
#include "io/diagnostics.h"
#include "test_support.h"
#include "tree/node_budget.h"

namespace jpegnorm {

namespace {

// A mix-up of byte orders shows only when the same structure is read both ways: the short 1 read
// in the wrong order is 256.
constexpr std::uint8_t kOrders[] = {kLittleEndian, kBigEndian};

// One 12-byte record; `field` is the 4-byte value field in file order.
struct Record {
    std::uint16_t tag;
    std::uint16_t type;
    // Counts elements, not bytes: 3 with type short stands for 6 bytes.
    std::uint32_t count;
    // Has to be exactly 4 bytes long. directory() copies it unchecked, and a shorter one would
    // shift the records behind it and the next-IFD offset.
    Bytes field;
};

// Encodes any 4-byte number, so the tests also use it for plain long values, such as a thumbnail
// length of 5.
Bytes offsetField(std::uint32_t offset, std::uint8_t order) {
    return ByteBuilder().u32(offset, order);
}

// The value stays at the front of the field and zeros follow it, as TIFF stores values shorter
// than 4 bytes: the big-endian short 6 becomes 00 06 00 00, not 00 00 00 06. Input longer than 4
// bytes is cut.
Bytes inlineField(Bytes bytes) {
    bytes.resize(4, 0);
    return bytes;
}

// A TIFF structure assembled piece by piece at the offsets the test chooses.
class Tiff {
  public:
    // The order governs only what directory() writes. put() stores bytes as they come, so the
    // caller has to encode them in the same order.
    explicit Tiff(std::uint8_t order) : order_(order) {}

    // Pieces may come in any order of offsets, and a later one overwrites an earlier one where
    // they meet. Gaps are filled with 0xEE, so a gap read by mistake as a count gives 0xEEEE and
    // not an innocent zero.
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
        // The count is taken from the list, so a table that announces more records than it has
        // needs a put() over its first two bytes afterwards.
        table.u16(static_cast<unsigned>(records.size()), order_);
        for (const Record& r : records) {
            table.u16(r.tag, order_).u16(r.type, order_).u32(r.count, order_).bytes(r.field);
        }
        // A table takes 2 + 12 * records + 4 bytes. Starting at 8, one record ends it at 26, two
        // at 38 and three at 50; the offsets chosen in the tests below rest on this sum.
        table.u32(next, order_);
        return put(offset, table);
    }
    // Counts from the present end of the data, unlike put(), so it belongs after the last piece.
    Tiff& pad(std::size_t count) {
        bytes_.resize(bytes_.size() + count, 0xEE);
        return *this;
    }
    // The reference is good only while this object lives, and pointers into the bytes only until
    // the next put() or pad() resizes them.
    const Bytes& bytes() const { return bytes_; }

  private:
    std::uint8_t order_;
    Bytes bytes_;
};

// Holds only text and numbers, so it stays usable after the nodes, the cursor and the Tiff it came
// from are gone.
struct ParseResult {
    bool ok = false;
    std::string tree;  // describeExif of every directory attached
    std::int64_t cursor = -1;
    // Counts the directories attached to the parent itself, that is IFD0 and those chained to it.
    // Sub-directories hang below their pointer entries and are not counted.
    std::size_t children = 0;
    std::string warnings;  // the warning lines, as printed
    std::string failure;   // why IFD0 cannot be read
};

// parseIfd on the structure with IFD0 at `first`, as the EXIF segment calls it.
ParseResult parse(const Tiff& tiff, std::uint8_t order, std::uint32_t first = 8) {
    // The cursor gets a pointer into the Tiff's own bytes, so the Tiff has to live through the
    // call. A temporary passed as argument does.
    ByteCursor input(tiff.bytes().data(), tiff.bytes().size());
    input.seekTo(first);
    Node parent;
    ParseResult result;
    // Has to be in place before parseIfd runs, so that the warnings of this call end up in it.
    DiagnosticsCapture capture;
    // A new budget for each call keeps the nodes of one case from being charged to the next.
    NodeBudget nodes;
    const Fault unread = parseIfd(input, order, parent, 0, nodes);
    result.ok = !unread.failed();
    result.failure = unread.message();
    result.cursor = input.position();
    result.children = parent.childCount();
    // The text of chained directories is joined in order, so IFD0 and IFD1 appear as two "ifd"
    // lines without indentation.
    for (auto& child : parent.children()) {
        result.tree += describeExif(*child);
    }
    for (const Diagnostic& line : capture.lines()) {
        result.warnings += line.text;
    }
    return result;
}

// Elements of one type in file order: rationals as numerator, denominator.
Bytes elements(std::uint16_t type, const std::vector<std::uint32_t>& items, std::uint8_t order) {
    ByteBuilder out;
    // With an empty list the type's size is never asked for, which lets the cases with the unknown
    // types 0 and 13 pass through here and get no bytes.
    for (std::uint32_t item : items) {
        switch (typeSize(type)) {
            case 1:
                out.u8(item);
                break;
            case 2:
                out.u16(item, order);
                break;
            // Takes in the 8-byte types too, whose elements are listed as two items: the rational
            // {3, 4} is written as two longs, 8 bytes, while its count is 1.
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
    // Written into the record as it stands and not worked out from `items`, so a case can claim
    // more than it stores, such as 64 longs with only two present.
    std::uint32_t count;
    std::vector<std::uint32_t> items;  // the elements, stored in place or at offset 26
    // Decides what the value field holds: the elements themselves, padded to 4 bytes, or the
    // offset 26.
    bool inPlace;
    const char* expected;  // the directory
    const char* warning;   // the one warning line, or ""
};

// IFD0 at 8 holds one record; data placed elsewhere starts at 26, right
// behind the table (8 + 2 + 12 + 4). An entry that cannot be read is left out
// alone, with a line that says why.
const EntryCase kEntryCases[] = {
    {"two shorts in place", kTypeShort, 2, {1, 2}, true, "ifd\n  0100 type=3 values=3:1,3:2\n", ""},
    {"three shorts at an offset",
     kTypeShort,
     3,
     {1, 2, 3},
     false,
     "ifd\n  0100 type=3 values=3:1,3:2,3:3\n",
     ""},
    {"ascii of four in place",
     kTypeAscii,
     4,
     {'a', 'b', 'c', 0},
     true,
     "ifd\n  0100 type=2 values=2:97,2:98,2:99,2:0\n",
     ""},
    {"ascii of five at an offset",
     kTypeAscii,
     5,
     {'a', 'b', 'c', 'd', 0},
     false,
     "ifd\n  0100 type=2 values=2:97,2:98,2:99,2:100,2:0\n",
     ""},
    {"one rational at an offset",
     kTypeRational,
     1,
     {3, 4},
     false,
     "ifd\n  0100 type=5 values=5:3/4\n",
     ""},
    {"count 0 reads no field", kTypeLong, 0, {0xFFFFFFF0}, true, "ifd\n  0100 type=4\n", ""},
    {"type 0 with count 0 is left out",
     0,
     0,
     {},
     true,
     "ifd\n",
     "warning: EXIF IFD0 entry 0x0100 left out: unknown type 0\n"},
    {"type 13 with count 0 is left out",
     13,
     0,
     {},
     true,
     "ifd\n",
     "warning: EXIF IFD0 entry 0x0100 left out: unknown type 13\n"},
    {"type 13 with elements is left out",
     13,
     1,
     {},
     true,
     "ifd\n",
     "warning: EXIF IFD0 entry 0x0100 left out: unknown type 13\n"},
    {"type 0 with elements is left out",
     0,
     5,
     {},
     true,
     "ifd\n",
     "warning: EXIF IFD0 entry 0x0100 left out: unknown type 0\n"},
    {"values past the data are left out",
     kTypeLong,
     64,
     {1, 2},
     false,
     "ifd\n",
     "warning: EXIF IFD0 entry 0x0100 left out: value outside the segment\n"},
    {"a huge count is left out before allocating",
     kTypeByte,
     0xFFFFFFFF,
     {1},
     false,
     "ifd\n",
     "warning: EXIF IFD0 entry 0x0100 left out: value outside the segment\n"},
};

// Runs each case as a single entry 0x0100 in IFD0. The parse succeeds even when the entry is
// flawed, because such an entry costs only itself, so the empty "ifd" line and the warning
// together show the refusal.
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
            // The data ends right behind these elements. In the case of 64 longs the entry needs
            // 26 + 256 bytes, while the structure is 34 bytes long.
            if (!c.inPlace) {
                tiff.put(26, data);
            }
            const ParseResult result = parse(tiff, order);
            // An ASSERT leaves the whole test function, so the remaining cases are not run after a
            // failure here, whereas a failed EXPECT lets them go on.
            ASSERT_TRUE(result.ok);
            EXPECT_EQ(result.tree, c.expected);
            EXPECT_EQ(result.warnings, c.warning);
        }
    }
}

// Five bytes "at an offset" that is the TIFF header or the directory's own
// records name no value: exiftool reads none there, and the bytes written out
// afresh would become a tag no reader found in the input. The slot of the
// next-IFD offset is no record: writers that omit the link put values there.
struct OverlapCase {
    const char* name;
    // Start of the five-byte range that the entry names as its value.
    std::uint32_t offset;
    const char* expected;
    const char* warning;
};

// The header covers bytes 0 to 8, the count 8 to 10, the record 10 to 22 and the next-IFD slot 22
// to 26. The range from 4 to 9 touches both header and count, and is reported for the header.
const OverlapCase kOverlapCases[] = {
    {"offset 0: the byte-order mark", 0, "ifd\n",
     "warning: EXIF IFD0 entry 0x0100 left out: value inside the TIFF header\n"},
    {"offset 4: the header's IFD0 offset and the count", 4, "ifd\n",
     "warning: EXIF IFD0 entry 0x0100 left out: value inside the TIFF header\n"},
    {"offset 12: its own record", 12, "ifd\n",
     "warning: EXIF IFD0 entry 0x0100 left out: value overlaps its own directory\n"},
    {"offset 20: the end of the record", 20, "ifd\n",
     "warning: EXIF IFD0 entry 0x0100 left out: value overlaps its own directory\n"},
    {"offset 22: the next-IFD slot", 22, "ifd\n  0100 type=1 values=1:1,1:2,1:3,1:4,1:5\n", ""},
};

TEST(IfdParseTest, ValueInsideTheHeaderOrItsOwnRecordsIsLeftOut) {
    for (const OverlapCase& c : kOverlapCases) {
        for (std::uint8_t order : kOrders) {
            SCOPED_TRACE(std::string(c.name) + (order == kBigEndian ? " MM" : " II"));
            Tiff tiff(order);
            tiff.directory(8, {{0x0100, kTypeByte, 5, offsetField(c.offset, order)}}, 0);
            // The values take bytes 22 to 27 and so replace the next-IFD offset. Read as a link,
            // the slot now gives 0x04030201 or 0x01020304, far past the 27 bytes of data, and the
            // case expects neither a second directory nor a warning from it.
            if (c.offset == 22) {
                tiff.put(22, {1, 2, 3, 4, 5});
            } else {
                // With the padding the data is 34 bytes long, so the refused ranges all lie inside
                // it and a value outside the segment cannot be the reason.
                tiff.pad(8);
            }
            const ParseResult result = parse(tiff, order);
            ASSERT_TRUE(result.ok);
            EXPECT_EQ(result.tree, c.expected);
            EXPECT_EQ(result.warnings, c.warning);
        }
    }
}

TEST(IfdParseTest, EmptyDirectoryIsAttached) {
    for (std::uint8_t order : kOrders) {
        Tiff tiff(order);
        // The padding moves the end of the data to 18, so that a cursor at 14 shows where reading
        // stopped and not merely where the data ends.
        tiff.directory(8, {}, 0).pad(4);
        const ParseResult result = parse(tiff, order);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.tree, "ifd\n");
        EXPECT_EQ(result.cursor, 14);  // right behind the next-IFD offset
    }
}

// IFD0 (8): Exif pointer to a directory at 40 with four entries, whose
// next-IFD offset (130) is not followed: a sub-directory's link designates
// nothing in Exif, and exiftool ignores it too.
TEST(IfdParseTest, PointerEntriesHoldTheirDirectoryAlone) {
    for (std::uint8_t order : kOrders) {
        Tiff tiff(order);
        tiff.directory(8, {{kTagExifIfdPointer, kTypeLong, 1, offsetField(40, order)}}, 0);
        // Four records make this table run from 40 to 94, clear of the directories at 100 and 130.
        // Its last record leads on to the one at 100, so the nesting is three directories deep.
        tiff.directory(40,
                       {{0x9000, kTypeUndefined, 4, {'0', '2', '3', '0'}},
                        {0xA002, kTypeLong, 1, ByteBuilder().u32(640, order)},
                        {0xA003, kTypeShort, 1, inlineField(ByteBuilder().u16(480, order))},
                        {kTagInteropIfdPointer, kTypeLong, 1, offsetField(100, order)}},
                       130);
        // A complete, readable directory: if the link were followed, its entry would turn up in
        // the tree, so the test cannot pass by a quiet failure to read it.
        tiff.directory(130, {{0x0001, kTypeAscii, 4, {'b', 'a', 'd', 0}}}, 0);
        // This link leads far outside the data. As the link of a sub-directory it is not looked
        // at, so no warning is expected for it either.
        tiff.directory(100, {{0x0001, kTypeAscii, 4, {'R', '9', '8', 0}}}, 0xFFFFFF00);
        const ParseResult result = parse(tiff, order);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.tree,
                  "ifd\n"
                  "  8769 type=4\n"
                  "    ifd\n"
                  "      9000 type=7 values=7:48,7:50,7:51,7:48\n"
                  "      a002 type=4 values=4:640\n"
                  "      a003 type=3 values=3:480\n"
                  "      a005 type=4\n"
                  "        ifd\n"
                  "          0001 type=2 values=2:82,2:57,2:56,2:0\n");
        EXPECT_EQ(result.warnings, "");
    }
}

// Kodak's private IFD (0x8290) is a directory like the Exif IFD: read
// through its pointer, so that the writer lays it out again; one that cannot
// be read is left out with its pointer and a warning, as any sub-directory.
TEST(IfdParseTest, KodakIfdIsASubDirectory) {
    for (std::uint8_t order : kOrders) {
        SCOPED_TRACE(order == kBigEndian ? "MM" : "II");
        Tiff tiff(order);
        // Two records end IFD0 at 38, which leaves 50 free for the private directory.
        tiff.directory(8,
                       {{0x010F, kTypeAscii, 2, {'K', 0, 0, 0}},
                        {kTagKodakIfdPointer, kTypeLong, 1, offsetField(50, order)}},
                       0);
        tiff.directory(50, {{0x0000, kTypeByte, 4, {1, 2, 3, 4}}}, 0);
        const ParseResult read = parse(tiff, order);
        ASSERT_TRUE(read.ok);
        EXPECT_EQ(read.tree,
                  "ifd\n  010f type=2 values=2:75,2:0\n  8290 type=4\n    ifd\n"
                  "      0000 type=1 values=1:1,1:2,1:3,1:4\n");
        EXPECT_EQ(read.warnings, "");

        // The same IFD0, but the pointer leads to 5000 in data that ends at 38. The entry in front
        // of it has to survive.
        Tiff outside(order);
        outside.directory(8,
                          {{0x010F, kTypeAscii, 2, {'K', 0, 0, 0}},
                           {kTagKodakIfdPointer, kTypeLong, 1, offsetField(5000, order)}},
                          0);
        const ParseResult left = parse(outside, order);
        ASSERT_TRUE(left.ok);
        EXPECT_EQ(left.tree, "ifd\n  010f type=2 values=2:75,2:0\n");
        EXPECT_EQ(left.warnings,
                  "warning: EXIF IFD0 entry 0x8290 left out: points outside the segment\n");
    }
}

// Only the first MakerNote of a segment is laid out as one: a hostile
// segment of many would cost a walk each.
TEST(IfdParseTest, OnlyTheFirstMakerNoteKeepsItsSource) {
    for (std::uint8_t order : kOrders) {
        SCOPED_TRACE(order == kBigEndian ? "MM" : "II");
        Tiff tiff(order);
        const Bytes note = ByteBuilder().text("ABCDEFGH");
        // The test calls parseIfd directly, because parse() hands back only text and the check
        // needs the entry nodes themselves.
        tiff.directory(8,
                       {{kTagMakerNote, kTypeUndefined, 8, offsetField(50, order)},
                        {kTagMakerNote, kTypeUndefined, 8, offsetField(60, order)}},
                       0);
        // The two notes have equal contents at separate places, 50 to 58 and 60 to 68, so the
        // second differs from the first only in its position in the directory.
        tiff.put(50, note);
        tiff.put(60, note);
        ByteCursor input(tiff.bytes().data(), tiff.bytes().size());
        input.seekTo(8);
        Node parent;
        NodeBudget nodes;
        DiagnosticsCapture capture;
        ASSERT_FALSE(parseIfd(input, order, parent, 0, nodes).failed());
        ASSERT_EQ(parent.childCount(), 1u);
        Node& ifd0 = *parent.childAt(0);
        // Guards the two childAt calls below. It also shows that the second note stays in the tree
        // as an entry and lacks only its makerNote.
        ASSERT_EQ(ifd0.childCount(), 2u);
        // The cast is unchecked and relies on the children of a directory being IfdEntry nodes.
        EXPECT_TRUE(static_cast<IfdEntry&>(*ifd0.childAt(0)).makerNote.has_value());
        EXPECT_FALSE(static_cast<IfdEntry&>(*ifd0.childAt(1)).makerNote.has_value());
    }
}

// A pointer's count says nothing about its directory (Exif 2.32 4.6.3): with
// count 0 it is followed like any other. When it repeats another pointer's
// offset, as some writers leave it, that directory has been read already.
TEST(IfdParseTest, PointerWithCountZeroIsFollowed) {
    for (std::uint8_t order : kOrders) {
        Tiff tiff(order);
        // Three records end IFD0 at 50, where the shared empty directory takes bytes 50 to 56. The
        // Interop directory starts at 56, exactly where that one ends, and is read: directories
        // that merely touch do not overlap.
        tiff.directory(8,
                       {{kTagExifIfdPointer, kTypeLong, 0, offsetField(50, order)},
                        {kTagGpsIfdPointer, kTypeLong, 0, offsetField(50, order)},
                        {kTagInteropIfdPointer, kTypeLong, 0, offsetField(56, order)}},
                       0);
        tiff.directory(50, {}, 0);
        tiff.directory(56, {}, 0);
        const ParseResult result = parse(tiff, order);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.tree, "ifd\n  8769 type=4\n    ifd\n  a005 type=4\n    ifd\n");
        EXPECT_EQ(result.warnings,
                  "warning: EXIF IFD0 entry 0x8825 left out: points into the Exif directory "
                  "already read\n");
    }
}

struct ThumbnailCase {
    const char* name;
    // The records depend on the byte order, so each case carries a function that builds them. Its
    // lambdas capture nothing, which lets them convert to this plain function pointer.
    std::vector<Record> (*records)(std::uint8_t order);
    // When false, neither 0201 nor 0202 is expected in the tree, even in the cases that print no
    // warning.
    bool hasThumbnail;
    const char* warning = "";
};

// IFD1 at 26 behind IFD0 at 8; the thumbnail's 5 bytes lie at 80.
const ThumbnailCase kThumbnailCases[] = {
    {"offset first",
     [](std::uint8_t o) {
         // Entry 0x0103 is an ordinary one that has to stay in the tree whatever becomes of the
         // thumbnail.
         return std::vector<Record>{
             {0x0103, kTypeShort, 1, inlineField(ByteBuilder().u16(6, o))},
             {kTagJpegInterchangeFormat, kTypeLong, 1, offsetField(80, o)},
             {kTagJpegInterchangeFormatLength, kTypeLong, 1, offsetField(5, o)}};
     },
     true},
    {"length first",
     [](std::uint8_t o) {
         // The pair is swapped here, yet the expected tree is the same as above: 0201 with the
         // data first, then 0202.
         return std::vector<Record>{
             {0x0103, kTypeShort, 1, inlineField(ByteBuilder().u16(6, o))},
             {kTagJpegInterchangeFormatLength, kTypeLong, 1, offsetField(5, o)},
             {kTagJpegInterchangeFormat, kTypeLong, 1, offsetField(80, o)}};
     },
     true},
    {"offset alone",
     [](std::uint8_t o) {
         // Without a length there are no bytes to take, so the offset entry is dropped, and no
         // warning is expected.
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
         // The thumbnail would take bytes 82 to 87, and the data ends at 85.
         return std::vector<Record>{
             {0x0103, kTypeShort, 1, inlineField(ByteBuilder().u16(6, o))},
             {kTagJpegInterchangeFormat, kTypeLong, 1, offsetField(82, o)},
             {kTagJpegInterchangeFormatLength, kTypeLong, 1, offsetField(5, o)}};
     },
     false, "warning: EXIF IFD1 entry 0x0201 left out: thumbnail outside the segment\n"},
    {"thumbnail far outside is left out",
     [](std::uint8_t o) {
         // Offset and length add up to 0x17FFFFFEF, which does not fit in 32 bits. The range still
         // has to be recognised as outside.
         return std::vector<Record>{
             {0x0103, kTypeShort, 1, inlineField(ByteBuilder().u16(6, o))},
             {kTagJpegInterchangeFormat, kTypeLong, 1, offsetField(0xFFFFFFF0, o)},
             {kTagJpegInterchangeFormatLength, kTypeLong, 1, offsetField(0x7FFFFFFF, o)}};
     },
     false, "warning: EXIF IFD1 entry 0x0201 left out: thumbnail outside the segment\n"},
};

TEST(IfdParseTest, ThumbnailPairInEitherOrder) {
    for (const ThumbnailCase& c : kThumbnailCases) {
        for (std::uint8_t order : kOrders) {
            SCOPED_TRACE(std::string(c.name) + (order == kBigEndian ? " MM" : " II"));
            Tiff tiff(order);
            // One record ends IFD0 at 26, and its next-IFD offset of 26 chains IFD1 right behind
            // it.
            tiff.directory(8, {{0x010F, kTypeAscii, 2, {'X', 0, 0, 0}}}, 26);
            const std::vector<Record> records = c.records(order);
            tiff.directory(26, records, 0);
            // This piece fixes the end of the data at 85, the limit on which the two cases outside
            // the segment depend.
            tiff.put(80, {0xFF, 0xD8, 0xAA, 0xFF, 0xD9});
            const ParseResult result = parse(tiff, order);
            ASSERT_TRUE(result.ok);
            std::string expected =
                "ifd\n  010f type=2 values=2:88,2:0\nifd\n  0103 type=3 values=3:6\n";
            // The thumbnail's bytes are shown under 0201 in place of the offset, and 0202 shows no
            // value, since both numbers describe the input and not the kept data.
            if (c.hasThumbnail) {
                expected += "  0201 type=4 data=ffd8aaffd9\n  0202 type=4\n";
                EXPECT_EQ(result.cursor, 85) << "the scan of the chain ends behind the thumbnail";
            }
            EXPECT_EQ(result.tree, expected);
            EXPECT_EQ(result.warnings, c.warning);
        }
    }
}

// JPEGInterchangeFormatLength without JPEGInterchangeFormat names no bytes:
// it is an ordinary entry, kept with its type, count and value, in IFD0 and
// in IFD1 alike, and no thumbnail is made of it.
TEST(IfdParseTest, LoneThumbnailLengthIsAnOrdinaryEntry) {
    for (std::uint8_t order : kOrders) {
        SCOPED_TRACE(order == kBigEndian ? "MM" : "II");
        Tiff tiff(order);
        // Two records end this table at 38, where IFD1 follows. The value 5120 exceeds the 56
        // bytes of data, but without its partner it is a plain number and not a range to check, so
        // it is kept without a warning.
        tiff.directory(8,
                       {{0x010F, kTypeAscii, 2, {'X', 0, 0, 0}},
                        {kTagJpegInterchangeFormatLength, kTypeLong, 1, offsetField(5120, order)}},
                       38);
        tiff.directory(38,
                       {{kTagJpegInterchangeFormatLength, kTypeShort, 1,
                         inlineField(ByteBuilder().u16(77, order))}},
                       0);
        const ParseResult result = parse(tiff, order);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.tree,
                  "ifd\n  010f type=2 values=2:88,2:0\n  0202 type=4 values=4:5120\n"
                  "ifd\n  0202 type=3 values=3:77\n");
        EXPECT_EQ(result.warnings, "");
    }
}

TEST(IfdParseTest, CursorMovesBackToDataBeforeTheTable) {
    for (std::uint8_t order : kOrders) {
        Tiff tiff(order);
        tiff.put(8, elements(kTypeShort, {7, 8, 9}, order));  // 8 to 14
        tiff.directory(14, {{0x0100, kTypeShort, 3, offsetField(8, order)}}, 0);
        tiff.pad(8);
        // The table runs from 14 to 32, but the values before it are read after the records, so
        // the cursor ends at 14, behind the last value. Callers cannot take the position for the
        // end of the directory.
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
        // Each table holds one record and takes 2 + 12 + 4 = 18 bytes, so the next one starts
        // right behind it and no two overlap.
        tiff.directory(at, {{kTagExifIfdPointer, kTypeLong, 1, offsetField(at + 18, order)}}, 0);
        at += 18;
    }
    // An empty directory closes the chain, so `levels` pointers make `levels` + 1 directories,
    // IFD0 included.
    tiff.directory(at, {}, 0);
    // pad() returns a reference to the local object, and the return by value copies it before the
    // local goes away.
    return tiff.pad(16);
}

// The tree of `nested(order, levels)` down to `kept` levels of pointers.
std::string nestedTree(int kept) {
    std::string tree;
    for (int level = 0; level <= kept; ++level) {
        // Each level is indented four spaces further, with the pointer entry halfway between: one
        // kept level gives "ifd", "  8769 type=4" and "    ifd".
        tree += std::string(static_cast<std::size_t>(level) * 4, ' ') + "ifd\n";
        if (level < kept) {
            tree += std::string(static_cast<std::size_t>(level) * 4 + 2, ' ') + "8769 type=4\n";
        }
    }
    return tree;
}

TEST(IfdParseTest, NestingIsBounded) {
    for (std::uint8_t order : kOrders) {
        const ParseResult deepest = parse(nested(order, 8), order);
        EXPECT_TRUE(deepest.ok);
        EXPECT_EQ(deepest.tree, nestedTree(8));
        EXPECT_EQ(deepest.warnings, "");
        // The ninth level is left out, the eight above it stay.
        const std::string tooDeep =
            "warning: EXIF Exif entry 0x8769 left out: directories nested more than 8 deep\n";
        // The ninth pointer sits in the eighth Exif directory, so the warning names Exif and not
        // IFD0. The pointer goes together with its directory, which leaves the same tree as eight
        // levels do.
        const ParseResult nine = parse(nested(order, 9), order);
        EXPECT_TRUE(nine.ok);
        EXPECT_EQ(nine.tree, nestedTree(8));
        EXPECT_EQ(nine.warnings, tooDeep);
        // Parsing stops at the same ninth pointer, so the thousands of levels below it are not
        // reached and add no further warnings.
        const ParseResult many = parse(nested(order, 5000), order);
        EXPECT_TRUE(many.ok) << "no stack overflow";
        EXPECT_EQ(many.tree, nestedTree(8));
        EXPECT_EQ(many.warnings, tooDeep);
    }
}

struct HostileCase {
    const char* name;
    Tiff (*build)(std::uint8_t order);
    // A null pointer means that the tree is not compared in the loop over the cases.
    const char* tree;     // what stays
    const char* warning;  // the line that names the rule which stopped the parse
};

// Two hex digits for each byte, the way thumbnail data appears in the tree text.
std::string hex55(std::size_t count) {
    return std::string(count * 2, '5');
}

// IFD0 with Make "M" and an Exif pointer to 26, whose directory holds
// `records` (its table at 26, its data from 26 + 6 + 12 * records).
Tiff withExifDirectory(std::uint8_t o, const std::vector<Record>& records) {
    Tiff t(o);
    // Two records end this table at 8 + 2 + 24 + 4 = 38, and the Exif directory is placed exactly
    // there.
    t.directory(8,
                {{0x010F, kTypeAscii, 2, {'M', 0, 0, 0}},
                 {kTagExifIfdPointer, kTypeLong, 1, offsetField(38, o)}},
                0);
    return t.directory(38, records, 0);
}

// Offsets that lead back into directories or multiply the data: each is
// stopped by one rule, which the warning names, and costs only its own part.
const HostileCase kHostileCases[] = {
    {"next-IFD offset to itself",
     [](std::uint8_t o) {
         Tiff t(o);
         return t.directory(8, {{0x0100, kTypeShort, 1, inlineField(ByteBuilder().u16(1, o))}}, 8)
             .pad(64);
     },
     "ifd\n  0100 type=3 values=3:1\n",
     "warning: EXIF IFD0 next-IFD link left out: points into the IFD0 directory already read\n"},
    {"IFD1 chained back to IFD0",
     [](std::uint8_t o) {
         // Two empty directories of 6 bytes each, 8 to 14 and 14 to 20, form a loop. Both are kept
         // and only the link that closes the loop is dropped.
         Tiff t(o);
         return t.directory(8, {}, 14).directory(14, {}, 8).pad(64);
     },
     "ifd\nifd\n",
     "warning: EXIF IFD1 next-IFD link left out: points into the IFD0 directory already read\n"},
    {"next-IFD offset into the middle of its own table",
     [](std::uint8_t o) {
         // Offset 12 lies inside the first record, which covers 10 to 22. Comparing it with the
         // starts of earlier directories would miss this; the whole range they cover counts.
         Tiff t(o);
         return t
             .directory(
                 8,
                 {{0x0100, kTypeLong, 0, inlineField({})}, {0x0101, kTypeLong, 0, inlineField({})}},
                 12)
             .pad(64);
     },
     "ifd\n  0100 type=4\n  0101 type=4\n",
     "warning: EXIF IFD0 next-IFD link left out: points into the IFD0 directory already read\n"},
    {"pointer to its own directory",
     [](std::uint8_t o) {
         Tiff t(o);
         return t.directory(8, {{kTagExifIfdPointer, kTypeLong, 1, offsetField(8, o)}}, 0).pad(64);
     },
     "ifd\n",
     "warning: EXIF IFD0 entry 0x8769 left out: points into the IFD0 directory already read\n"},
    {"sub-directory pointing back to IFD0",
     [](std::uint8_t o) {
         // The loop closes one level down. Only the pointer that leads back is lost, and the Exif
         // directory stays although nothing is left in it.
         Tiff t(o);
         return t.directory(8, {{kTagExifIfdPointer, kTypeLong, 1, offsetField(26, o)}}, 0)
             .directory(26, {{kTagInteropIfdPointer, kTypeLong, 1, offsetField(8, o)}}, 0)
             .pad(64);
     },
     "ifd\n  8769 type=4\n    ifd\n",
     "warning: EXIF Exif entry 0xA005 left out: points into the IFD0 directory already read\n"},
    {"pointer to the TIFF header",
     [](std::uint8_t o) {
         Tiff t(o);
         return t.directory(8, {{kTagGpsIfdPointer, kTypeLong, 1, offsetField(0, o)}}, 0).pad(64);
     },
     "ifd\n", "warning: EXIF IFD0 entry 0x8825 left out: points into the TIFF header\n"},
    {"pointer outside the segment",
     [](std::uint8_t o) {
         Tiff t(o);
         return t.directory(8, {{kTagInteropIfdPointer, kTypeLong, 1, offsetField(4000, o)}}, 0)
             .pad(64);
     },
     "ifd\n", "warning: EXIF IFD0 entry 0xA005 left out: points outside the segment\n"},
    {"directory running past the segment's end",
     [](std::uint8_t o) {
         Tiff t(o);
         t.directory(8, {{kTagGpsIfdPointer, kTypeLong, 1, offsetField(26, o)}}, 0);
         // The count announces 40 records, 480 bytes, but the data ends right behind these 6
         // bytes.
         return t.put(26, ByteBuilder().u16(40, o).u32(0, o));
     },
     "ifd\n",
     "warning: EXIF IFD0 entry 0x8825 left out: directory runs past the end of the segment\n"},
    // The up-front check: together the records claim more value bytes than
    // the segment holds, so the table is refused before any value is read.
    {"two entries sharing one large block",
     [](std::uint8_t o) {
         // The Exif table ends at 68, ahead of the block at 80. Each entry alone would fit in the
         // 680 bytes of data, but together they claim 1200. The refusal costs the Exif pointer,
         // while the first entry of IFD0 stays.
         Tiff t = withExifDirectory(o, {{0x9000, kTypeUndefined, 600, offsetField(80, o)},
                                        {0x9001, kTypeUndefined, 600, offsetField(80, o)}});
         return t.put(80, Bytes(600, 0x55));
     },
     "ifd\n  010f type=2 values=2:77,2:0\n",
     "warning: EXIF IFD0 entry 0x8769 left out: entries claim more value bytes than the "
     "segment holds\n"},
    // The thumbnail budget: the second copy of the same bytes is refused.
    {"two thumbnails over the same bytes",
     [](std::uint8_t o) {
         // The data is 660 bytes long: the first thumbnail of 600 fits, and a second one would
         // bring the total to 1200.
         Tiff t(o);
         t.directory(8,
                     {{kTagJpegInterchangeFormat, kTypeLong, 1, offsetField(60, o)},
                      {kTagJpegInterchangeFormatLength, kTypeLong, 1, offsetField(600, o)},
                      {kTagJpegInterchangeFormat, kTypeLong, 1, offsetField(60, o)},
                      {kTagJpegInterchangeFormatLength, kTypeLong, 1, offsetField(600, o)}},
                     0);
         return t.put(60, Bytes(600, 0x55));
     },
     nullptr,
     "warning: EXIF IFD0 entry 0x0201 left out: thumbnails in all exceed the segment's size\n"},
    // The overlap check: a directory reached twice is read once.
    {"a sub-directory shared by two pointers",
     [](std::uint8_t o) {
         Tiff t(o);
         t.directory(8,
                     {{kTagExifIfdPointer, kTypeLong, 1, offsetField(38, o)},
                      {kTagGpsIfdPointer, kTypeLong, 1, offsetField(38, o)}},
                     0);
         return t.directory(38, {{0x0001, kTypeAscii, 2, {'N', 0, 0, 0}}}, 0);
     },
     "ifd\n  8769 type=4\n    ifd\n      0001 type=2 values=2:78,2:0\n",
     "warning: EXIF IFD0 entry 0x8825 left out: points into the Exif directory already read\n"},
    {"a sub-directory overlapping one read before",
     [](std::uint8_t o) {
         Tiff t(o);
         t.directory(8,
                     {{kTagExifIfdPointer, kTypeLong, 1, offsetField(80, o)},
                      {kTagGpsIfdPointer, kTypeLong, 1, offsetField(70, o)}},
                     0);
         // This table starts before the Exif directory and runs into it at 80, so its start alone
         // does not give the overlap away. The Exif pointer comes first in IFD0, hence it is the
         // GPS one that is refused.
         t.put(70, ByteBuilder().u16(1, o));  // GPS "table" of one record from 70 to 84
         return t.directory(80, {{0x0001, kTypeAscii, 2, {'N', 0, 0, 0}}}, 0);
     },
     "ifd\n  8769 type=4\n    ifd\n      0001 type=2 values=2:78,2:0\n",
     "warning: EXIF IFD0 entry 0x8825 left out: points into the Exif directory already read\n"},
};

TEST(IfdParseTest, HostileOffsetsCostTheirOwnPartOnly) {
    for (const HostileCase& c : kHostileCases) {
        for (std::uint8_t order : kOrders) {
            SCOPED_TRACE(std::string(c.name) + (order == kBigEndian ? " MM" : " II"));
            const ParseResult result = parse(c.build(order), order);
            EXPECT_TRUE(result.ok);
            // The thumbnail case has no tree here, because its text holds 1200 hex digits; the
            // next test builds and compares it.
            if (c.tree != nullptr) {
                EXPECT_EQ(result.tree, c.tree);
            }
            EXPECT_EQ(result.warnings, c.warning);
        }
    }
}

TEST(IfdParseTest, SecondThumbnailOverTheSameBytesIsRefusedByItsBudget) {
    for (std::uint8_t order : kOrders) {
        const ParseResult result = parse(kHostileCases[9].build(order), order);
        // Index 9 is the case "two thumbnails over the same bytes". Adding or removing a case
        // ahead of it in kHostileCases shifts the index and makes this test read another one.
        EXPECT_EQ(result.tree, "ifd\n  0201 type=4 data=" + hex55(600) + "\n  0202 type=4\n");
    }
}

// More directories than a segment may hold: IFD0 with 70 GPS pointers to
// empty directories of their own. The 64th directory is the last one read.
TEST(IfdParseTest, DirectoryCountIsBounded) {
    for (std::uint8_t order : kOrders) {
        constexpr std::uint32_t kPointers = 70;
        // The first byte behind IFD0's table: 8 + 2 + 840 + 4 = 854.
        const std::uint32_t first = 8 + 2 + 12 * kPointers + 4;
        std::vector<Record> records;
        Tiff tiff(order);
        for (std::uint32_t i = 0; i < kPointers; ++i) {
            // Each pointer gets a 6-byte directory of its own, so the rule against reading a
            // directory twice does not step in before the limit on their number.
            records.push_back({kTagGpsIfdPointer, kTypeLong, 1, offsetField(first + 6 * i, order)});
            tiff.directory(first + 6 * i, {}, 0);
        }
        tiff.directory(8, records, 0);
        const ParseResult result = parse(tiff, order);
        ASSERT_TRUE(result.ok);
        std::string expected = "ifd\n";
        // IFD0 counts as the first of the 64, so 63 sub-directories are read and the other 70 - 63
        // = 7 pointers are refused, each with its own line.
        for (int i = 0; i < 63; ++i) {
            expected += "  8825 type=4\n    ifd\n";
        }
        EXPECT_EQ(result.tree, expected);
        std::string warnings;
        for (int i = 0; i < 7; ++i) {
            warnings +=
                "warning: EXIF IFD0 entry 0x8825 left out: more than 64 directories in the "
                "segment\n";
        }
        EXPECT_EQ(result.warnings, warnings);
    }
}

// A segment of thousands of flawed entries prints a bounded number of lines.
TEST(IfdParseTest, WarningsOfOneSegmentAreBounded) {
    for (std::uint8_t order : kOrders) {
        std::vector<Record> records;
        for (unsigned i = 0; i < 3000; ++i) {
            // Each record has its own tag, from 0x1000 upwards, so the printed lines can be
            // matched to the first 16 records in order. The cast is needed because braces do not
            // allow narrowing.
            records.push_back({static_cast<std::uint16_t>(0x1000 + i), 99, 1, inlineField({})});
        }
        Tiff tiff(order);
        tiff.directory(8, records, 0);
        const ParseResult result = parse(tiff, order);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.tree, "ifd\n");
        std::string expected;
        for (unsigned i = 0; i < 16; ++i) {
            char line[80];
            // A finished line has 58 characters and a terminator, well within the 80 bytes.
            std::snprintf(line, sizeof line,
                          "warning: EXIF IFD0 entry 0x%04X left out: unknown type 99\n",
                          0x1000 + i);
            expected += line;
        }
        // Sixteen lines are printed one by one, and the closing line counts the rest: 3000 - 16 =
        // 2984.
        expected += "warning: EXIF: 2984 more parts left out\n";
        EXPECT_EQ(result.warnings, expected);
    }
}

struct FailureCase {
    const char* name;
    Tiff (*build)(std::uint8_t order);
    // The bare reason, without the prefix of a warning, because it comes from the returned Fault
    // and not from the diagnostics.
    const char* failure;
};

// Without IFD0 there is no structure to keep: the parse fails, attaches
// nothing, prints nothing and says why.
const FailureCase kIfd0Failures[] = {
    {"table reaching past the end of the data",
     [](std::uint8_t o) {
         Tiff t(o);
         // Two records announced, the data ends right behind the first one.
         t.directory(8, {{0x0100, kTypeShort, 1, inlineField({})}}, 0);
         // Replaces only the two count bytes at the start of the table and leaves the record
         // behind them as it was.
         t.put(8, ByteBuilder().u16(2, o));
         // A Tiff can only grow, so the bytes are copied out, cut to 22 and placed in a new one.
         // The announced two records would need them to reach 34.
         Bytes all = t.bytes();
         all.resize(8 + 2 + 12);
         Tiff cut(o);
         return cut.put(0, all);
     },
     "directory runs past the end of the segment"},
    {"entries sharing one large block",
     [](std::uint8_t o) {
         // The same rule that costs a sub-directory its pointer ends the whole parse here: 1200
         // bytes are claimed in data of 640.
         Tiff t(o);
         t.directory(8,
                     {{0x0100, kTypeUndefined, 600, offsetField(40, o)},
                      {0x0101, kTypeUndefined, 600, offsetField(40, o)}},
                     0);
         return t.put(40, Bytes(600, 0x55));
     },
     "entries claim more value bytes than the segment holds"},
    {"IFD0 beyond the data",
     [](std::uint8_t o) {
         // The data is two bytes long, while parse() starts reading at its default offset 8.
         Tiff t(o);
         return t.put(0, ByteBuilder().u16(0, o));
     },
     "points outside the segment"},
};

TEST(IfdParseTest, Ifd0ThatCannotBeReadFailsTheParse) {
    for (const FailureCase& c : kIfd0Failures) {
        for (std::uint8_t order : kOrders) {
            SCOPED_TRACE(std::string(c.name) + (order == kBigEndian ? " MM" : " II"));
            const ParseResult result = parse(c.build(order), order);
            EXPECT_FALSE(result.ok);
            // The failed IFD0 must not leave a half-read directory on the parent.
            EXPECT_EQ(result.children, 0u);
            EXPECT_EQ(result.failure, c.failure);
            EXPECT_EQ(result.warnings, "");
        }
    }
}

// A directory whose count is read but whose last record the data cuts short
// (by 1 to 11 bytes) costs that directory: IFD0 fails the parse, a
// sub-directory costs its pointer alone, and no part of a cut record is read.
TEST(IfdParseTest, RecordCutShortCostsItsDirectory) {
    struct Case {
        const char* name;
        bool inIfd0;  // else in the Exif IFD
    };
    const Case cases[] = {{"IFD0's last record", true}, {"the Exif IFD's last record", false}};
    for (const Case& c : cases) {
        // A record is tag (2), type (2), count (4) and value (4). Cutting 1 or 4 bytes damages
        // only the value, 8 leaves just tag and type, and 11 leaves a single byte of the tag. The
        // next-IFD offset is missing each time.
        for (const std::size_t cut :
             {std::size_t{1}, std::size_t{4}, std::size_t{8}, std::size_t{11}}) {
            for (std::uint8_t order : kOrders) {
                SCOPED_TRACE(std::string(c.name) + " cut by " + std::to_string(cut) +
                             (order == kBigEndian ? " MM" : " II"));
                Tiff tiff(order);
                Bytes all;
                if (c.inIfd0) {
                    tiff.directory(
                        8,
                        {{0x0112, kTypeShort, 1, inlineField(elements(kTypeShort, {1}, order))},
                         {0x0131, kTypeAscii, 4, inlineField({'a', 'b', 'c', 0})}},
                        0);
                    all = tiff.bytes();
                    // The two records end at 34, so a cut of 11 leaves 23 bytes, one more than the
                    // first record needs.
                    all.resize(8 + 2 + 24 - cut);
                } else {
                    // IFD0 at 8 (to 38), the Exif IFD at 38 (its records to 64).
                    tiff.directory(
                        8,
                        {{0x0112, kTypeShort, 1, inlineField(elements(kTypeShort, {1}, order))},
                         {0x8769, kTypeLong, 1, offsetField(38, order)}},
                        0);
                    tiff.directory(
                        38,
                        {{0x9000, kTypeUndefined, 4, inlineField({'0', '2', '3', '2'})},
                         {0xA001, kTypeShort, 1, inlineField(elements(kTypeShort, {1}, order))}},
                        0);
                    all = tiff.bytes();
                    // The cut falls in the second Exif record, which ends at 64, and IFD0 from 8
                    // to 38 stays whole.
                    all.resize(38 + 2 + 24 - cut);
                }
                Tiff data(order);
                data.put(0, all);
                const ParseResult result = parse(data, order);
                if (c.inIfd0) {
                    EXPECT_FALSE(result.ok);
                    EXPECT_EQ(result.failure, "directory runs past the end of the segment");
                    EXPECT_EQ(result.children, 0u);
                    // Skips the checks below, which describe a parse that succeeds and loses only
                    // the Exif pointer.
                    continue;
                }
                ASSERT_TRUE(result.ok) << result.failure;
                EXPECT_EQ(result.warnings,
                          "warning: EXIF IFD0 entry 0x8769 left out: directory runs past the "
                          "end of the segment\n");
                EXPECT_EQ(result.tree, "ifd\n  0112 type=3 values=3:1\n");
            }
        }
    }
}

// The counterpart to the refusals of shared blocks: a single entry claiming 600 of the 626 bytes
// stays within the limit on claimed bytes. The cursor at 626, the very end of the data, shows that
// its whole value was read.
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
