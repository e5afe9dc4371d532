#include "exif/makernote.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "exif/exif_constants.h"
#include "exif/tiff_layout.h"
#include "io/byte_cursor.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

// One IFD with `entries` records of an ASCII value of 8 bytes at `valueOffset`.
ByteBuilder& ifdWith(ByteBuilder& b, std::uint8_t order, unsigned entries,
                     std::uint32_t valueOffset) {
    b.u16(entries, order);
    for (unsigned i = 0; i < entries; ++i) {
        b.u16(1 + i, order).u16(kTypeAscii, order).u32(8, order).u32(valueOffset, order);
    }
    return b.u32(0, order);
}

struct FormatCase {
    const char* name;
    Bytes note;
    MakerNoteBase base;
    std::int64_t ifdStart;
    std::int64_t offsetBase;
    std::uint8_t byteOrder;
};

// Makers' headers as cameras write them, in Exif data that is little-endian.
TEST(MakerNoteTest, RecognisesTheMakersLayouts) {
    const std::uint8_t le = kLittleEndian, be = kBigEndian;
    ByteBuilder canon, nikon3, olympus, fuji, pentax, apple, text, sony, sonyPadded, kodakII,
        kodakMM;
    ifdWith(canon, le, 2, 100);
    nikon3.text("Nikon").u8(0).u8(2).u8(0x10).u8(0).u8(0).text("MM").u16(42, be).u32(8, be);
    ifdWith(nikon3, be, 1, 26);
    olympus.text("OLYMPUS").u8(0).text("II").u16(3, le);
    ifdWith(olympus, le, 1, 40);
    fuji.text("FUJIFILM").u32(12, le);
    ifdWith(fuji, le, 1, 30);
    pentax.text("AOC").u8(0).text("MM");
    ifdWith(pentax, be, 1, 300);
    apple.text("Apple iOS").u8(0).u16(1, be).text("MM");
    ifdWith(apple, be, 1, 40);
    text.text("Rv0103;Cm0010;").fill(20, 0x20);
    sony.text("SONY MOBILE").u8(0);
    ifdWith(sony, le, 1, 100);
    sonyPadded.text("SONY MOBILE").u8(0).u8(0).u8(0);
    ifdWith(sonyPadded, le, 1, 100);
    // Kodak's TIFF header of its own, IFD0 at 8 from it, in its own order.
    kodakII.text("II").u16(42, le).u32(8, le);
    ifdWith(kodakII, le, 1, 30);
    kodakMM.text("MM").u16(42, be).u32(12, be).fill(4, 0);
    ifdWith(kodakMM, be, 1, 30);
    const FormatCase cases[] = {
        {"Canon: an IFD at the start, offsets from the TIFF header", canon,
         MakerNoteBase::TiffHeader, 0, 0, le},
        {"Nikon type 3: its own TIFF header", nikon3, MakerNoteBase::Own, 18, 10, be},
        {"Olympus: offsets from its start, its own byte order", olympus, MakerNoteBase::Own, 12, 0,
         le},
        {"Fujifilm: the IFD by an offset of its own", fuji, MakerNoteBase::Own, 12, 0, le},
        {"Pentax AOC: offsets from the TIFF header, big-endian", pentax, MakerNoteBase::TiffHeader,
         6, 0, be},
        {"Apple: its own byte order, offsets from its start", apple, MakerNoteBase::Own, 14, 0, be},
        {"Sony phone: offsets from the TIFF header", sony, MakerNoteBase::TiffHeader, 12, 0, le},
        {"Sony phone, header padded", sonyPadded, MakerNoteBase::TiffHeader, 14, 0, le},
        {"Kodak: its own TIFF header, little-endian", kodakII, MakerNoteBase::Own, 8, 0, le},
        {"Kodak: its own TIFF header, big-endian, IFD0 at 12", kodakMM, MakerNoteBase::Own, 12, 0,
         be},
        {"text, no IFD", text, MakerNoteBase::Unknown, 0, 0, 0},
        {"too short for its IFD", Bytes{2, 0, 1}, MakerNoteBase::Unknown, 0, 0, 0},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const MakerNoteFormat format =
            makerNoteFormat(c.note.data(), static_cast<std::int64_t>(c.note.size()), le);
        EXPECT_EQ(format.base, c.base);
        if (c.base != MakerNoteBase::Unknown) {
            EXPECT_EQ(format.ifdStart, c.ifdStart);
            EXPECT_EQ(format.offsetBase, c.offsetBase);
            EXPECT_EQ(format.byteOrder, c.byteOrder);
        }
    }
}

// A TIFF structure with a Canon-like MakerNote of 18 bytes at 20 whose one
// value (8 bytes) lies at `valueAt`; 40 bytes of other data follow it.
Bytes tiffWithValueAt(std::uint32_t valueAt) {
    ByteBuilder b;
    b.text("II").u16(42, kLittleEndian).u32(8, kLittleEndian).fill(12, 0);  // 0 to 20
    ifdWith(b, kLittleEndian, 1, valueAt);                                  // 20 to 38
    for (int i = 0; i < 40; ++i) {
        b.u8(static_cast<std::uint8_t>(0xA0 + i));
    }
    return b;
}

// What is kept behind the count depends on the references alone: a value
// that the input's Exif data does not hold (whole or in part) is kept as
// zeros, and only the bound of what an APP1 segment holds (65,526 bytes from
// the TIFF header, a word boundary) cuts one.
TEST(MakerNoteTest, KeepsTheValuesRightBehindItsCount) {
    struct Case {
        const char* name;
        std::uint32_t valueAt;
        std::size_t behind;  // bytes kept behind the 18 of the MakerNote
        std::size_t zeros;   // of them, the last ones, that the data lacks
        bool cut;
    };
    constexpr std::size_t kEnd = 78;  // of the TIFF data
    constexpr std::uint32_t kCapacity = 65526;
    const Case cases[] = {
        {"value inside", 30, 0, 0, false},
        {"value straddling the end", 34, 4, 0, false},
        {"value right behind", 38, 8, 0, false},
        {"value a little further", 48, 18, 0, false},
        {"value far behind, as old Olympus MakerNotes put it", 70, 40, 0, false},
        {"value before the MakerNote", 10, 0, 0, false},
        {"value running 1 byte past the data", 71, 41, 1, false},
        {"value 281 bytes past the data", 70 + 281, 40 + 281, 281, false},
        {"value running past what a segment holds", kCapacity - 4, kCapacity - 38, kCapacity - kEnd,
         true},
        {"value beyond what a segment holds", kCapacity + 10, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes tiff = tiffWithValueAt(c.valueAt);
        ASSERT_EQ(tiff.size(), kEnd);
        const ByteCursor view(tiff.data(), tiff.size());
        MakerNoteShortfall shortfall;
        const auto source = readMakerNoteSource(view, 20, 18, kLittleEndian, shortfall);
        ASSERT_TRUE(source.has_value());
        EXPECT_EQ(source->offset, 20);
        ASSERT_EQ(source->beyondCount.size(), c.behind);
        EXPECT_EQ(shortfall.zeroFilled, static_cast<std::int64_t>(c.zeros));
        EXPECT_EQ(shortfall.cut, c.cut);
        const auto present = static_cast<std::ptrdiff_t>(c.behind - c.zeros);
        EXPECT_TRUE(std::equal(source->beyondCount.begin(), source->beyondCount.begin() + present,
                               tiff.begin() + 38));
        EXPECT_TRUE(std::all_of(source->beyondCount.begin() + present, source->beyondCount.end(),
                                [](std::uint8_t b) { return b == 0; }));
    }
    // A value larger than any segment names nothing to keep; a MakerNote
    // outside the data has no source at all.
    Bytes tiff = tiffWithValueAt(30);
    ByteBuilder huge;
    huge.u32(kCapacity + 1, kLittleEndian);
    std::copy(huge.build().begin(), huge.build().end(), tiff.begin() + 20 + 2 + 4);
    const ByteCursor view(tiff.data(), tiff.size());
    MakerNoteShortfall shortfall;
    const auto source = readMakerNoteSource(view, 20, 18, kLittleEndian, shortfall);
    ASSERT_TRUE(source.has_value());
    EXPECT_TRUE(source->beyondCount.empty());
    EXPECT_TRUE(shortfall.cut);
    EXPECT_FALSE(readMakerNoteSource(view, 20, 1000, kLittleEndian, shortfall).has_value());
}

// What the maker's IFD reaches is kept behind the count wherever it stands:
// a table that runs past the count, a sub-directory and the preview image it
// names (Nikon's PreviewIFD, 0x0011), in either byte order.
TEST(MakerNoteTest, KeepsWhatItsDirectoriesReach) {
    for (std::uint8_t o : {kLittleEndian, kBigEndian}) {
        SCOPED_TRACE(o == kBigEndian ? "MM" : "II");
        struct Case {
            const char* name;
            Bytes tiff;
            std::int64_t count;   // of the MakerNote at 20
            std::size_t behind;   // bytes kept behind it
        };
        // The table runs 2 bytes past a count of 24; the value stands 6 behind.
        ByteBuilder past;
        past.text(o == kBigEndian ? "MM" : "II").u16(42, o).u32(8, o).fill(12, 0);
        past.u16(2, o);
        past.u16(1, o).u16(kTypeRational, o).u32(1, o).u32(20 + 30, o);
        past.u16(2, o).u16(kTypeShort, o).u32(1, o).u32(7, o);
        past.u32(0, o).u32(1, o).u32(2, o).fill(10, 0xEE);
        // PreviewIFD at 60 (an offset from the TIFF header) naming 6 bytes at 100.
        ByteBuilder preview;
        preview.text(o == kBigEndian ? "MM" : "II").u16(42, o).u32(8, o).fill(12, 0);
        preview.u16(1, o).u16(0x0011, o).u16(kTypeLong, o).u32(1, o).u32(60, o).u32(0, o);
        preview.fill(60 - 38, 0);
        preview.u16(2, o);
        preview.u16(0x0201, o).u16(kTypeLong, o).u32(1, o).u32(100, o);
        preview.u16(0x0202, o).u16(kTypeLong, o).u32(1, o).u32(6, o);
        preview.u32(0, o).fill(100 - 90, 0).fill(6, 0xAB).fill(20, 0xEE);
        const Case cases[] = {
            // Records to 46, next-IFD offset to 50, the RATIONAL 50 to 58.
            {"table past the count, value behind it", past, 24, 58 - 44},
            {"a sub-directory and its preview image", preview, 18, 100 + 6 - 38},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const ByteCursor view(c.tiff.data(), c.tiff.size());
            MakerNoteShortfall shortfall;
            const auto source = readMakerNoteSource(view, 20, c.count, o, shortfall);
            ASSERT_TRUE(source.has_value());
            EXPECT_EQ(source->format.base, MakerNoteBase::TiffHeader);
            EXPECT_EQ(source->beyondCount.size(), c.behind);
        }
    }
}

// The sub-directories the makers' published layouts name by a LONG offset
// are followed, in a MakerNote whose offsets count from the TIFF header and
// in one with its own TIFF header (offsets from it): what they hold behind
// the count is kept. A LONG of another tag is a value, not a pointer.
TEST(MakerNoteTest, FollowsThePublishedSubDirectories) {
    struct Case {
        const char* name;
        std::uint16_t tag;
        bool followed;
    };
    const Case cases[] = {
        {"Nikon PreviewIFD", 0x0011, true},    {"Samsung PreviewIFD", 0x0035, true},
        {"Nikon NikonScanIFD", 0x0E10, true},  {"Ricoh camera info", 0x2001, true},
        {"Olympus Equipment", 0x2010, true},   {"Olympus FocusInfo", 0x2050, true},
        {"Olympus 0x2100", 0x2100, true},      {"Olympus 0x2900", 0x2900, true},
        {"Olympus RawInfo", 0x3000, true},     {"Ricoh Theta", 0x4001, true},
        {"Olympus UnknownInfo", 0x5000, true}, {"Kodak SubIFD0", 0xFC00, true},
        {"Kodak SubIFD5", 0xFC05, true},       {"Kodak SubIFD255", 0xFCFF, true},
        {"Kodak CameraInfo", 0xFF00, true},    {"an ordinary LONG", 0x0E11, false},
    };
    for (const bool ownHeader : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (ownHeader ? ", own TIFF header" : ""));
            const std::uint8_t o = kLittleEndian;
            // The MakerNote at 20: [TIFF header,] an IFD with the pointer; the
            // sub-directory (one ASCII value of 8 bytes) right behind the count.
            const std::uint32_t base = ownHeader ? 20 : 0;  // what offsets count from
            const std::uint32_t ifd = ownHeader ? 8 : 0;
            ByteBuilder b;
            b.text("II").u16(42, o).u32(8, o).fill(12, 0);
            if (ownHeader) {
                b.text("II").u16(42, o).u32(8, o);
            }
            const std::uint32_t count = ifd + 18;
            const std::uint32_t sub = 20 + count;  // from the Exif TIFF header
            b.u16(1, o).u16(c.tag, o).u16(kTypeLong, o).u32(1, o).u32(sub - base, o).u32(0, o);
            b.u16(1, o).u16(1, o).u16(kTypeAscii, o).u32(8, o).u32(sub + 18 - base, o).u32(0, o);
            b.text("ABCDEFG").u8(0);
            const Bytes tiff = b;
            const ByteCursor view(tiff.data(), tiff.size());
            MakerNoteShortfall shortfall;
            const auto source = readMakerNoteSource(view, 20, count, o, shortfall);
            ASSERT_TRUE(source.has_value());
            ASSERT_NE(source->format.base, MakerNoteBase::Unknown);
            EXPECT_EQ(source->beyondCount.size(), c.followed ? 18u + 8u : 0u);
            EXPECT_EQ(shortfall.zeroFilled, 0);
        }
    }
}

// A maker's IFD whose count is read but whose last record the data cuts
// short is no IFD: the MakerNote is carried as its bytes, and nothing behind
// its count is taken for it.
TEST(MakerNoteTest, RecordCutShortIsNoIfd) {
    for (const std::size_t cut :
         {std::size_t{1}, std::size_t{4}, std::size_t{8}, std::size_t{11}}) {
        SCOPED_TRACE("cut by " + std::to_string(cut));
        // A MakerNote at 20 of 20 bytes: two records of a table whose second
        // one runs past the count and is cut by the end of the data.
        ByteBuilder b;
        b.text("II").u16(42, kLittleEndian).u32(8, kLittleEndian).fill(12, 0);
        b.u16(2, kLittleEndian);
        b.u16(1, kLittleEndian)
            .u16(kTypeAscii, kLittleEndian)
            .u32(8, kLittleEndian)
            .u32(60, kLittleEndian);
        b.u16(2, kLittleEndian)
            .u16(kTypeShort, kLittleEndian)
            .u32(1, kLittleEndian)
            .u32(7, kLittleEndian);
        Bytes tiff = b;
        tiff.resize(tiff.size() - cut);
        const ByteCursor view(tiff.data(), tiff.size());
        MakerNoteShortfall shortfall;
        const auto source = readMakerNoteSource(view, 20, 14, kLittleEndian, shortfall);
        ASSERT_TRUE(source.has_value());
        EXPECT_EQ(source->format.base, MakerNoteBase::Unknown);
        EXPECT_TRUE(source->beyondCount.empty());
        EXPECT_EQ(shortfall.zeroFilled, 0);
    }
}

// Offsets a moved MakerNote must move: a sub-directory pointer (Ricoh's
// 0x2001, a LONG in its record) and the preview offset inside that
// sub-directory; the sub-directory's own value offsets count from the TIFF
// header as well. Offsets into other data stay.
TEST(MakerNoteTest, MovesItsSubDirectoryPointers) {
    for (std::uint8_t o : {kLittleEndian, kBigEndian}) {
        SCOPED_TRACE(o == kBigEndian ? "MM" : "II");
        // A MakerNote at 20: "Ricoh\0\0\0", IFD at 28 with 0x2001 -> 46, and
        // at 46 an IFD with PreviewStart/Length (-> 84, 4 bytes) and a tag
        // pointing before the MakerNote (at 4).
        ByteBuilder b;
        b.text("Ricoh").u8(0).u8(0).u8(0);                                  // 20 to 28
        b.u16(1, o).u16(0x2001, o).u16(kTypeLong, o).u32(1, o).u32(46, o);  // to 42
        b.u32(0, o);                                                        // to 46
        b.u16(3, o);
        b.u16(0x0201, o).u16(kTypeLong, o).u32(1, o).u32(84, o);
        b.u16(0x0202, o).u16(kTypeLong, o).u32(1, o).u32(4, o);
        b.u16(0x0003, o).u16(kTypeAscii, o).u32(8, o).u32(4, o);
        b.u32(0, o);  // to 84
        b.fill(4, 0xAB);
        Bytes bytes = b;
        MakerNoteSource source;
        source.offset = 20;
        source.format =
            makerNoteFormat(bytes.data(), static_cast<std::int64_t>(bytes.size()), o);
        ASSERT_EQ(source.format.base, MakerNoteBase::TiffHeader);
        shiftMakerNoteOffsets(bytes, static_cast<std::int64_t>(bytes.size()), source, 100);
        const ByteCursor read(bytes.data(), bytes.size());
        auto fieldAt = [&](std::int64_t at) {
            ByteCursor field = read.at(at);
            const std::uint32_t value = field.readU32(byteOrderOf(o));
            EXPECT_TRUE(field.ok());
            return value;
        };
        EXPECT_EQ(fieldAt(8 + 2 + 8), 146u) << "the sub-directory pointer";
        EXPECT_EQ(fieldAt(26 + 2 + 8), 184u) << "the preview offset";
        EXPECT_EQ(fieldAt(26 + 2 + 12 + 8), 4u) << "a length is no offset";
        EXPECT_EQ(fieldAt(26 + 2 + 24 + 8), 4u) << "an offset before the MakerNote";
    }
}

// A MakerNote whose every entry points at a sub-directory of such entries
// costs a bounded walk: the reach is found at once, and still reaches the
// tables it read.
TEST(MakerNoteTest, HostileSubDirectoriesCostABoundedWalk) {
    const std::uint8_t o = kLittleEndian;
    // At 0: "Ricoh\0\0\0", then at 8 an IFD of 1000 records, each a
    // sub-directory pointer (0x2010, a LONG) to that IFD itself, at 16 from
    // the TIFF header.
    ByteBuilder b;
    b.text("Ricoh").u8(0).u8(0).u8(0);
    b.u16(1000, o);
    for (unsigned i = 0; i < 1000; ++i) {
        b.u16(0x2010, o).u16(kTypeLong, o).u32(1, o).u32(16, o);
    }
    b.u32(0, o);
    const Bytes note = b;
    ByteBuilder tiff;
    tiff.text("II").u16(42, o).u32(8, o).bytes(note);
    const Bytes data = tiff;
    const ByteCursor view(data.data(), data.size());
    MakerNoteShortfall shortfall;
    const auto source = readMakerNoteSource(view, 8, 100, o, shortfall);
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(source->format.base, MakerNoteBase::TiffHeader);
    EXPECT_EQ(source->beyondCount.size(), note.size() - 100);
}

TEST(MakerNoteTest, MovesOffsetsIntoItselfOnly) {
    // Two values: one inside the MakerNote (at 32), one elsewhere (at 4).
    ByteBuilder note;
    note.u16(2, kLittleEndian);
    note.u16(1, kLittleEndian)
        .u16(kTypeAscii, kLittleEndian)
        .u32(8, kLittleEndian)
        .u32(52, kLittleEndian);
    note.u16(2, kLittleEndian)
        .u16(kTypeAscii, kLittleEndian)
        .u32(8, kLittleEndian)
        .u32(4, kLittleEndian);
    note.u32(0, kLittleEndian).fill(8, 'x');  // 30 + 8 bytes, placed at 20
    Bytes bytes = note;
    MakerNoteSource source;
    source.offset = 20;
    source.format =
        makerNoteFormat(bytes.data(), static_cast<std::int64_t>(bytes.size()), kLittleEndian);
    ASSERT_EQ(source.format.base, MakerNoteBase::TiffHeader);
    shiftMakerNoteOffsets(bytes, static_cast<std::int64_t>(bytes.size()), source, 100);
    ByteCursor read(bytes.data(), bytes.size());
    read.seekTo(2 + 8);
    const std::uint32_t first = read.readU32LE();
    read.seekTo(2 + 12 + 8);
    const std::uint32_t second = read.readU32LE();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(first, 152u);
    EXPECT_EQ(second, 4u);

    // Offsets that count from the MakerNote itself need nothing.
    source.format.base = MakerNoteBase::Own;
    const Bytes before = bytes;
    shiftMakerNoteOffsets(bytes, static_cast<std::int64_t>(bytes.size()), source, 100);
    EXPECT_EQ(bytes, before);
}

}  // namespace

}  // namespace jpegnorm
