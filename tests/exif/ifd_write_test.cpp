/*
 * Builds Exif segments in memory as trees of directories and entries, writes them out and compares
 * the bytes with layouts put together by hand. A helper makes the segment with its header fields,
 * other helpers hang directories and entries into it, and one writes the tree and strips the ten
 * bytes in front of the TIFF structure. Offsets in the expectations therefore count from the TIFF
 * header, with the first directory at 8. A directory takes 2 bytes of count, 12 per entry and 4
 * for the next offset; behind them comes its tail with value blocks, sub-directories and
 * thumbnail. The last tests place a MakerNote and follow its offsets to see that its value can
 * still be found.
 */
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "exif/exif_constants.h"
#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "exif/makernote.h"
#include "exif/tiff_layout.h"
#include "exif_fixtures.h"
#include "io/byte_cursor.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

constexpr std::uint8_t kOrders[] = {kLittleEndian, kBigEndian};

// The type is given apart from the values, which carry a type of their own. Pointer and thumbnail
// entries leave the values empty, because their count and field come from the directory or data
// attached to them.
std::unique_ptr<IfdEntry> entry(std::uint16_t tag, std::uint16_t type, IfdValues values = {}) {
    auto e = std::make_unique<IfdEntry>(tag, type);
    e->values = std::move(values);
    return e;
}

// The characters of `text` and the terminating zero.
IfdValues ascii(const std::string& text) {
    IfdValues values(kTypeAscii);
    for (char c : text) {
        // Without the cast a character above 0x7F would be sign-extended where char is signed, and
        // would reach the values as a huge number.
        values.append(static_cast<std::uint8_t>(c));
    }
    // The zero counts as an element: "abcd" gives count 5 and so no longer fits the four-byte
    // field, while "ab" gives 3 and does.
    values.append(0);
    return values;
}

// Elements of `type` (not a rational one), each given as its number.
IfdValues many(std::uint16_t type, std::initializer_list<std::uint64_t> items) {
    IfdValues values(type);
    for (std::uint64_t item : items) {
        values.append(item);
    }
    return values;
}

// The parent may be the segment, where the directory joins the main chain, or a pointer entry,
// where it becomes a sub-directory. The parent takes ownership, so the returned reference is good
// only while the tree lives. The cast is valid because the child was made as an Ifd in the same
// expression.
Ifd& addDirectory(Node& parent) {
    return static_cast<Ifd&>(*parent.addChild(std::make_unique<Ifd>()));
}

// The TIFF structure the segment writes (behind marker, length field and
// identifier), after checking that the length field matches the bytes.
Bytes tiffOf(ExifSegment& segment) {
    const Bytes written = writeNode(segment);
    // The length field counts itself and what follows, but not the two marker bytes, hence the 2
    // added here.
    EXPECT_EQ(static_cast<std::int64_t>(written.size()), segment.length() + 2);
    EXPECT_GE(written.size(), 10u);
    EXPECT_EQ((written[2] << 8) | written[3], segment.length()) << "length field";
    // Ten bytes go: 2 of marker, 2 of length and the 6 of the identifier. What remains starts with
    // the byte order letters, so an index into it equals a TIFF offset.
    return Bytes(written.begin() + 10, written.end());
}

// The caller's holder owns the segment and must outlive the reference. A segment already in the
// holder is destroyed by the assignment.
ExifSegment& segmentIn(std::unique_ptr<ExifSegment>& holder, std::uint8_t order) {
    holder = std::make_unique<ExifSegment>();
    holder->byteOrder = order;
    holder->tagMark = 42;
    holder->exifHeader = {'E', 'x', 'i', 'f', 0, 0};
    return *holder;
}

// The header takes 2 + 2 + 4 = 8 bytes, so the offset 8 in it says that IFD0 follows at once.
ByteBuilder tiffHeader(std::uint8_t order) {
    ByteBuilder b;
    return b.text(order == kBigEndian ? "MM" : "II").u16(42, order).u32(8, order);
}

// The worked layout: IFD0 with ImageDescription (5 ASCII, out of line),
// Orientation (one SHORT, in place) and an Exif pointer to a directory with
// PixelXDimension; optionally an empty IFD1 behind it.
void buildWorkedLayout(ExifSegment& segment, bool withIfd1) {
    Ifd& ifd0 = addDirectory(segment);
    ifd0.addChild(entry(0x010E, kTypeAscii, ascii("abcd")));
    ifd0.addChild(entry(0x0112, kTypeShort, many(kTypeShort, {1})));
    // The pointer entry gets no values: the expected record has count 1 and the offset at which
    // the writer puts the directory added below.
    auto* pointer = static_cast<IfdEntry*>(ifd0.addChild(entry(kTagExifIfdPointer, kTypeLong)));
    Ifd& exif = addDirectory(*pointer);
    exif.addChild(entry(kTagPixelXDimension, kTypeLong, many(kTypeLong, {640})));
    if (withIfd1) {
        addDirectory(segment);
    }
}

// The tail of IFD0 begins at 8 + 2 + 3 * 12 + 4 = 50. The five characters and a fill byte take it
// to 56, and the Exif directory, 2 + 12 + 4 = 18 bytes, to 74, where IFD1 starts if there is one.
Bytes expectedWorkedLayout(std::uint8_t o, bool withIfd1) {
    ByteBuilder b = tiffHeader(o);
    b.u16(3, o);                                                          // 8: count
    b.u16(0x010E, o).u16(kTypeAscii, o).u32(5, o).u32(50, o);             // 10: offset 50
    // A value shorter than the field stands at its front in both byte orders, with zeros behind
    // it. Writing the 1 as a 32-bit number would give other bytes in big-endian order.
    b.u16(0x0112, o).u16(kTypeShort, o).u32(1, o).u16(1, o).u16(0, o);    // 22: in place
    b.u16(kTagExifIfdPointer, o).u16(kTypeLong, o).u32(1, o).u32(56, o);  // 34: tail at 56
    b.u32(withIfd1 ? 74 : 0, o);                                          // 46: next IFD
    b.text("abcd").u8(0).u8(0);                                           // 50: value, fill
    b.u16(1, o);                                                          // 56: Exif IFD
    b.u16(kTagPixelXDimension, o).u16(kTypeLong, o).u32(1, o).u32(640, o);
    b.u32(0, o);  // 70: its next IFD; ends at 74
    if (withIfd1) {
        b.u16(0, o).u32(0, o);  // 74: IFD1, empty
    }
    return b;
}

TEST(IfdWriteTest, WorkedLayoutIsByteExact) {
    for (std::uint8_t order : kOrders) {
        for (bool withIfd1 : {false, true}) {
            SCOPED_TRACE(std::string(order == kBigEndian ? "MM" : "II") +
                         (withIfd1 ? " with IFD1" : ""));
            std::unique_ptr<ExifSegment> holder;
            ExifSegment& segment = segmentIn(holder, order);
            buildWorkedLayout(segment, withIfd1);
            // 2 + 36 + 4 for the directory itself, 6 for the text and 18 for the Exif directory.
            // IFD1 is a sibling and not part of it, so the length is the same with and without it.
            EXPECT_EQ(static_cast<Ifd*>(segment.childAt(0))->length(), 66);
            EXPECT_EQ(tiffOf(segment), expectedWorkedLayout(order, withIfd1));
        }
    }
}

// The expected bytes are spelled out instead of being built with ByteBuilder, so a mistake in the
// builder's byte order can't cancel out the same mistake in the writer.
TEST(IfdWriteTest, WorkedLayoutBigEndianLiteral) {
    std::unique_ptr<ExifSegment> holder;
    ExifSegment& segment = segmentIn(holder, kBigEndian);
    buildWorkedLayout(segment, false);
    const Bytes expected = {
        'M',  'M',  0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,                          // header
        0x00, 0x03,                                                              // count
        0x01, 0x0E, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x32,  // 10
        0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,  // 22
        0x87, 0x69, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x38,  // 34
        0x00, 0x00, 0x00, 0x00,                                                  // 46
        'a',  'b',  'c',  'd',  0x00, 0x00,                                      // 50
        0x00, 0x01,                                                              // 56
        0xA0, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0x80,  // 58
        0x00, 0x00, 0x00, 0x00,                                                  // 70
    };
    EXPECT_EQ(tiffOf(segment), expected);
}

// One row of the table. The functions take the byte order because offsets and elements wider than
// a byte change with it; rows made of single bytes ignore it. The lambdas capture nothing, which
// is what lets them convert to these plain function pointers.
struct OrdinaryCase {
    const char* name;
    IfdValues (*values)();
    std::uint32_t count;
    Bytes (*field)(std::uint8_t order);    // the record's value field
    Bytes (*outside)(std::uint8_t order);  // the block in the value area
};

// For rows whose value fits the record's field, so that nothing follows the directory.
Bytes none(std::uint8_t) {
    return {};
}

// One entry in IFD0 at 8; its block, if any, goes to 26.
const OrdinaryCase kOrdinaryCases[] = {
    {"two shorts fill the field",
     [] {
         return many(kTypeShort, {0x0102, 0x0304});
     },
     2, [](std::uint8_t o) -> Bytes { return ByteBuilder().u16(0x0102, o).u16(0x0304, o); }, none},
    {"four bytes fill the field",
     [] {
         return many(kTypeByte, {1, 2, 3, 4});
     },
     4,
     [](std::uint8_t) -> Bytes {
         return {1, 2, 3, 4};
     },
     none},
    {"one long fills the field", [] { return many(kTypeLong, {0xA1B2C3D4}); }, 1,
     [](std::uint8_t o) -> Bytes { return ByteBuilder().u32(0xA1B2C3D4u, o); }, none},
    {"three characters leave a zero", [] { return ascii("ab"); }, 3,
     [](std::uint8_t) -> Bytes {
         return {'a', 'b', 0, 0};
     },
     none},
    {"no values: count 0, field 0", [] { return IfdValues{}; }, 0,
     [](std::uint8_t) -> Bytes {
         return {0, 0, 0, 0};
     },
     none},
    {"five bytes go out of line, made even",
     [] {
         // Five bytes are one too many for the field, which holds the offset 8 + 2 + 12 + 4 = 26
         // instead. The block gets a sixth byte as fill, but the count stays 5.
         return many(kTypeByte, {1, 2, 3, 4, 5});
     },
     5, [](std::uint8_t o) -> Bytes { return ByteBuilder().u32(26, o); },
     [](std::uint8_t) -> Bytes { return {1, 2, 3, 4, 5, 0}; }},
};

TEST(IfdWriteTest, OrdinaryEntriesInTheFieldOrTheValueArea) {
    for (const OrdinaryCase& c : kOrdinaryCases) {
        for (std::uint8_t order : kOrders) {
            SCOPED_TRACE(std::string(c.name) + (order == kBigEndian ? " MM" : " II"));
            std::unique_ptr<ExifSegment> holder;
            ExifSegment& segment = segmentIn(holder, order);
            // The entry is a kTypeByte one in every row, even where the values are shorts or
            // longs. The expected record keeps that type, while its count and the width of its
            // elements follow the values.
            addDirectory(segment).addChild(entry(0x0100, kTypeByte, c.values()));
            const Bytes expected = ByteBuilder(tiffHeader(order))
                                       .u16(1, order)
                                       .u16(0x0100, order)
                                       .u16(kTypeByte, order)
                                       .u32(c.count, order)
                                       .bytes(c.field(order))
                                       .u32(0, order)
                                       .bytes(c.outside(order));
            EXPECT_EQ(tiffOf(segment), expected);
        }
    }
}

// Both types take 8 bytes per element and can't fit the field. Two entries put the tail at 8 + 2 +
// 24 + 4 = 38, so the rational lies at 38 and the double at 46, in the order of their entries.
TEST(IfdWriteTest, RationalsAndDoublesGoOutOfLine) {
    for (std::uint8_t order : kOrders) {
        std::unique_ptr<ExifSegment> holder;
        ExifSegment& segment = segmentIn(holder, order);
        Ifd& ifd0 = addDirectory(segment);
        auto rational = entry(0x011A, kTypeRational);
        rational->values = IfdValues(kTypeRational);
        // A fraction is written as two 32-bit numbers, numerator first: 72, then 1.
        rational->values.append(Fraction{72, 1});
        ifd0.addChild(std::move(rational));
        auto real = entry(0x0200, kTypeDouble);
        // A double is handed over as its 64-bit pattern, 0x3FF0000000000000 for 1.0. It is swapped
        // as one 8-byte unit, which is why the expectation exchanges its two halves between the
        // byte orders.
        real->values = many(kTypeDouble, {std::bit_cast<std::uint64_t>(1.0)});
        ifd0.addChild(std::move(real));
        const Bytes expected = ByteBuilder(tiffHeader(order))
                                   .u16(2, order)
                                   .u16(0x011A, order)
                                   .u16(kTypeRational, order)
                                   .u32(1, order)
                                   .u32(38, order)
                                   .u16(0x0200, order)
                                   .u16(kTypeDouble, order)
                                   .u32(1, order)
                                   .u32(46, order)
                                   .u32(0, order)
                                   .u32(72, order)
                                   .u32(1, order)                                     // 38
                                   .u32(order == kBigEndian ? 0x3FF00000 : 0, order)  // 46: 1.0
                                   .u32(order == kBigEndian ? 0 : 0x3FF00000, order);
        EXPECT_EQ(tiffOf(segment), expected);
    }
}

// The thumbnail is attached as data to its location entry, not as a value. The offset in the
// record is known only when the directory is laid out.
std::unique_ptr<IfdEntry> thumbnailLocation(const Bytes& bytes) {
    auto location = entry(kTagJpegInterchangeFormat, kTypeLong);
    location->appendData(bytes.data(), bytes.size());
    return location;
}

// IFD0 holds the thumbnail pair (length entry first) with an odd thumbnail of
// 3 bytes, and IFD1 follows: it starts at an odd offset, with no fill byte.
TEST(IfdWriteTest, ThumbnailInTheTailWithoutFill) {
    // Both orders of the pair are tried because the length record must show 3 even when it is
    // written before the location entry that holds the bytes.
    for (std::uint8_t order : kOrders) {
        for (bool lengthFirst : {true, false}) {
            std::unique_ptr<ExifSegment> holder;
            ExifSegment& segment = segmentIn(holder, order);
            Ifd& ifd0 = addDirectory(segment);
            if (lengthFirst) {
                // Added without a value: the 3 in the expected record can only come from the
                // thumbnail held by the other entry.
                ifd0.addChild(entry(kTagJpegInterchangeFormatLength, kTypeLong));
            }
            ifd0.addChild(thumbnailLocation({0xFF, 0xD8, 0xD9}));
            if (!lengthFirst) {
                ifd0.addChild(entry(kTagJpegInterchangeFormatLength, kTypeLong));
            }
            addDirectory(segment).addChild(entry(0x0100, kTypeShort, many(kTypeShort, {7})));
            // Two records give 6 + 24 = 30 bytes and the thumbnail 3 more. From 8 on that puts the
            // thumbnail at 38 and IFD1 at 41; a fill byte would make it 42.
            EXPECT_EQ(ifd0.length(), 6 + 24 + 3);

            ByteBuilder lengthRecord;
            lengthRecord.u16(kTagJpegInterchangeFormatLength, order)
                .u16(kTypeLong, order)
                .u32(1, order)
                .u32(3, order);
            ByteBuilder locationRecord;
            locationRecord.u16(kTagJpegInterchangeFormat, order)
                .u16(kTypeLong, order)
                .u32(1, order)
                .u32(38, order);
            ByteBuilder expected = tiffHeader(order);
            expected.u16(2, order)
                .bytes(lengthFirst ? lengthRecord : locationRecord)
                .bytes(lengthFirst ? locationRecord : lengthRecord)
                .u32(41, order)             // 34: IFD1 at 41
                .bytes({0xFF, 0xD8, 0xD9})  // 38: thumbnail
                .u16(1, order)              // 41: IFD1
                .u16(0x0100, order)
                .u16(kTypeShort, order)
                .u32(1, order)
                .u16(7, order)
                .u16(0, order)
                .u32(0, order);
            EXPECT_EQ(tiffOf(segment), expected.build()) << (lengthFirst ? "length first" : "");
        }
    }
}

// A length without the thumbnail's location names no bytes: it is written
// back with the count and value it holds, in either byte order.
TEST(IfdWriteTest, ThumbnailLengthWithoutLocationKeepsItsValue) {
    for (std::uint8_t order : kOrders) {
        std::unique_ptr<ExifSegment> holder;
        ExifSegment& segment = segmentIn(holder, order);
        // With no location entry beside it, the length is handled like an ordinary long: 5120
        // stands in the field and the directory has no tail.
        addDirectory(segment).addChild(
            entry(kTagJpegInterchangeFormatLength, kTypeLong, many(kTypeLong, {5120})));
        const Bytes expected = ByteBuilder(tiffHeader(order))
                                   .u16(1, order)
                                   .u16(kTagJpegInterchangeFormatLength, order)
                                   .u16(kTypeLong, order)
                                   .u32(1, order)
                                   .u32(5120, order)
                                   .u32(0, order);
        EXPECT_EQ(tiffOf(segment), expected);
    }
}

// A pointer entry holding two directories writes both in the tail; only the
// directories of the main chain are linked, so the first one's next is 0.
TEST(IfdWriteTest, PointerWithTwoDirectories) {
    // The pointer's record names only the first directory, with count 1 and offset 26. That
    // directory takes 18 bytes, so the second one, empty and 6 bytes long, starts at 44.
    for (std::uint8_t order : kOrders) {
        std::unique_ptr<ExifSegment> holder;
        ExifSegment& segment = segmentIn(holder, order);
        auto* pointer = static_cast<IfdEntry*>(
            addDirectory(segment).addChild(entry(kTagGpsIfdPointer, kTypeLong)));
        addDirectory(*pointer).addChild(entry(0x0001, kTypeAscii, ascii("N")));
        addDirectory(*pointer);
        // An entry's length covers what it adds to the tail, not its own 12-byte record, which
        // belongs to the directory.
        EXPECT_EQ(pointer->length(), 18 + 6);
        const Bytes expected = ByteBuilder(tiffHeader(order))
                                   .u16(1, order)
                                   .u16(kTagGpsIfdPointer, order)
                                   .u16(kTypeLong, order)
                                   .u32(1, order)
                                   .u32(26, order)
                                   .u32(0, order)
                                   .u16(1, order)  // 26
                                   .u16(0x0001, order)
                                   .u16(kTypeAscii, order)
                                   .u32(2, order)
                                   .bytes({'N', 0, 0, 0})
                                   .u32(0, order)
                                   .u16(0, order)
                                   .u32(0, order);  // 44
        EXPECT_EQ(tiffOf(segment), expected);
    }
}

// A sub-directory of odd length (it ends with an odd thumbnail) is followed
// by a fill byte, so the blocks behind it stay even.
TEST(IfdWriteTest, PointerBlockOfOddLengthIsMadeEven) {
    std::unique_ptr<ExifSegment> holder;
    ExifSegment& segment = segmentIn(holder, kBigEndian);
    Ifd& ifd0 = addDirectory(segment);
    auto* pointer = static_cast<IfdEntry*>(ifd0.addChild(entry(kTagExifIfdPointer, kTypeLong)));
    addDirectory(*pointer).addChild(thumbnailLocation({1, 2, 3}));
    // This entry comes after the pointer, yet its block is expected before the sub-directory:
    // plain values go to the front of the tail. Six bytes are already even and need no fill.
    ifd0.addChild(entry(0x0100, kTypeUndefined, many(kTypeUndefined, {9, 9, 9, 9, 9, 9})));
    EXPECT_EQ(pointer->length(), 22);  // 6 + 12 + 3, made even
    // The directory is also written by itself, to check that the position where its output ends
    // agrees with the length it announces, 6 + 24 + 6 + 22 = 58, fill byte included.
    const OrderedOutput out = writeOrderedBytes(ifd0, kBigEndian);
    EXPECT_EQ(out.end, ifd0.length());
    const Bytes written = tiffOf(segment);
    // IFD0: 8 + 2 + 24 + 4 = 38: the value block (6), then the sub-directory at 44.
    ASSERT_EQ(written.size(), 8u + 6 + 24 + 6 + 22);
    // The parentheses matter: Bytes(6, 9) is six bytes of value 9, while braces would make the two
    // bytes 6 and 9.
    EXPECT_EQ(Bytes(written.begin() + 38, written.begin() + 44), Bytes(6, 9));
    // The sub-directory at 44 has 18 bytes of its own, so its thumbnail lies at 62, and the fill
    // byte ends the structure at 66.
    EXPECT_EQ(Bytes(written.begin() + 62, written.end()), (Bytes{1, 2, 3, 0}));
}

// A MakerNote read at `offset` (a Canon-like IFD at its start whose one
// value, 8 bytes, lies at `valueOffset` from the TIFF header), with `behind`
// bytes kept behind its count.
std::unique_ptr<IfdEntry> makerNoteAt(std::uint8_t order, std::int64_t offset,
                                      std::uint32_t valueOffset, const Bytes& behind) {
    // The note is a directory of 2 + 12 + 4 = 18 bytes with its value right behind, at 18 within
    // the note. For the stored offset to be true at the place it was read from, valueOffset must
    // be offset + 18.
    ByteBuilder note;
    note.u16(1, order).u16(1, order).u16(kTypeAscii, order).u32(8, order).u32(valueOffset, order);
    note.u32(0, order).text("ABCDEFG").u8(0);  // 26 bytes
    auto entry = std::make_unique<IfdEntry>(kTagMakerNote, kTypeUndefined);
    const Bytes bytes = note;
    // Only the 26 bytes of the note become values and are counted; the bytes in `behind` travel
    // separately in the source.
    entry->values = IfdValues(kTypeUndefined, bytes.data(), bytes.size());
    MakerNoteSource source;
    source.offset = offset;
    source.beyondCount = behind;
    // The format is worked out from the note's bytes and the byte order, so both must be final
    // here.
    source.format = makerNoteFormat(bytes.data(), static_cast<std::int64_t>(bytes.size()), order);
    entry->makerNote = source;
    return entry;
}

// IFD0 with an Exif pointer to a directory holding the MakerNote alone: the
// fresh layout puts the MakerNote at 8 + 18 + 18 = 44.
constexpr std::int64_t kNaturalMakerNoteOffset = 44;

// A read past the end is reported as a test failure at this point, but the function still returns,
// so callers check ranges themselves before using the result as an index.
std::uint32_t u32At(const Bytes& tiff, std::size_t at, std::uint8_t order) {
    ByteCursor read(tiff.data(), tiff.size());
    read.seekTo(static_cast<std::int64_t>(at));
    const std::uint32_t value = read.readU32(byteOrderOf(order));
    EXPECT_TRUE(read.ok());
    return value;
}

TEST(IfdWriteTest, MakerNoteLandsAtItsInputOffsetOrMovesWithItsOffsets) {
    // `inputOffset` is where the note claims to have been read, and `expectedOffset` where it must
    // be after writing: the same place if that can be reached by padding, otherwise the natural
    // one.
    struct Case {
        const char* name;
        std::int64_t inputOffset;
        Bytes behind;
        std::int64_t expectedOffset;
    };
    const Case cases[] = {
        {"further on in the input: padded back to it", 300, {}, 300},
        {"at the natural place already", kNaturalMakerNoteOffset, {}, kNaturalMakerNoteOffset},
        {"with bytes behind its count", 120, {1, 2, 3}, 120},
        {"before the natural place: moved", 20, {}, kNaturalMakerNoteOffset},
        {"so far on that the segment would overflow: moved", 65600, {}, kNaturalMakerNoteOffset},
    };
    for (std::uint8_t order : kOrders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::unique_ptr<ExifSegment> holder;
            ExifSegment& segment = segmentIn(holder, order);
            Ifd& ifd0 = addDirectory(segment);
            auto pointer = std::make_unique<IfdEntry>(kTagExifIfdPointer, kTypeLong);
            Ifd& exif = addDirectory(*pointer);
            // Makes the note consistent with its input place. Read at 20, its value is said to be
            // at 38; written at 44, the offset inside must have grown by the same 24, to 62.
            const auto valueOffset = static_cast<std::uint32_t>(c.inputOffset + 18);
            exif.addChild(makerNoteAt(order, c.inputOffset, valueOffset, c.behind));
            // Moving the pointer hands over ownership without moving the entry itself, so the
            // `exif` reference taken above stays valid.
            ifd0.addChild(std::move(pointer));

            const Bytes tiff = tiffOf(segment);
            // The Exif IFD's record points at the MakerNote.
            const std::uint32_t at = u32At(tiff, 26 + 2 + 8, order);
            EXPECT_EQ(at, static_cast<std::uint32_t>(c.expectedOffset));
            // Stops the test before the reads below if the structure is too short to hold the note
            // and the bytes behind it.
            ASSERT_GE(tiff.size(), at + 26 + c.behind.size());
            // Its value is found through its offset, moved or not.
            const std::uint32_t value = u32At(tiff, at + 2 + 8, order);
            ASSERT_LE(value + 8, tiff.size());
            EXPECT_EQ(std::string(tiff.begin() + value, tiff.begin() + value + 7), "ABCDEFG");
            // The bytes kept from behind the count must still follow the note directly, at 26 from
            // its start; with none kept the comparison is trivially true.
            EXPECT_TRUE(std::equal(c.behind.begin(), c.behind.end(), tiff.begin() + at + 26));
            // Padding is zeros.
            for (std::size_t i = kNaturalMakerNoteOffset; i < at; ++i) {
                ASSERT_EQ(tiff[i], 0) << i;
            }
        }
    }
}

}  // namespace

}  // namespace jpegnorm
