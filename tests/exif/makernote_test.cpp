#include "exif/makernote.h"

#include <gtest/gtest.h>

#include "exif/exif_constants.h"
#include "io/input_buffer.h"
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
    ByteBuilder canon, nikon3, olympus, fuji, pentax, apple, text;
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

TEST(MakerNoteTest, KeepsTheValuesRightBehindItsCount) {
    struct Case {
        const char* name;
        std::uint32_t valueAt;
        std::size_t behind;  // bytes kept behind the 18 of the MakerNote
    };
    const Case cases[] = {
        {"value inside", 30, 0},
        {"value straddling the end", 34, 4},
        {"value right behind", 38, 8},
        {"value a little further", 48, 18},
        {"value far behind, as old Olympus MakerNotes put it", 70, 40},
        {"value before the MakerNote", 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes tiff = tiffWithValueAt(c.valueAt);
        InputBuffer view;
        view.assign(tiff.data(), tiff.size());
        const auto source = readMakerNoteSource(view, 20, 18, kLittleEndian, 1000);
        ASSERT_TRUE(source.has_value());
        EXPECT_EQ(source->offset, 20);
        ASSERT_EQ(source->beyondCount.size(), c.behind);
        EXPECT_TRUE(
            std::equal(source->beyondCount.begin(), source->beyondCount.end(), tiff.begin() + 38));
    }
    // The budget bounds what is taken; a MakerNote outside the data has none.
    const Bytes tiff = tiffWithValueAt(48);
    InputBuffer view;
    view.assign(tiff.data(), tiff.size());
    EXPECT_EQ(readMakerNoteSource(view, 20, 18, kLittleEndian, 5)->beyondCount.size(), 5u);
    EXPECT_FALSE(readMakerNoteSource(view, 20, 1000, kLittleEndian, 1000).has_value());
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
    InputBuffer read;
    read.assign(bytes.data(), bytes.size());
    std::uint32_t first, second;
    read.seek(2 + 8, 0);
    read.readU32(first, kLittleEndian);
    read.seek(2 + 12 + 8, 0);
    read.readU32(second, kLittleEndian);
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
