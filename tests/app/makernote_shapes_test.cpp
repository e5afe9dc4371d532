// MakerNotes laid out as the makers' cameras write them, each as a small file
// run through the tool and judged by exiftool: every MakerNote tag reads back
// with its value, in either byte order of the Exif data, whether the
// MakerNote stays at its offset (with what it reaches behind its count) or
// has to move (its offsets and sub-directory pointers moved with it); and
// the description of the normalised tree is the description of the output.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "checkers.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

constexpr std::uint16_t kAscii = 2, kLong = 4, kRational = 5, kUndefined = 7;

const Bytes kExifId = {'E', 'x', 'i', 'f', 0, 0};

// One 12-byte IFD record (TIFF 6.0 section 2).
ByteBuilder& record(ByteBuilder& b, std::uint8_t o, unsigned tag, unsigned type,
                    std::uint32_t count, std::uint32_t field) {
    return b.u16(tag, o).u16(type, o).u32(count, o).u32(field, o);
}

// A string of exactly `size` bytes, zero-padded.
Bytes ascii(const std::string& text, std::size_t size) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize(size, 0);
    return bytes;
}

// The TIFF header and IFD0 at 8: Make (out of line, `make` padded to 16
// bytes), the Exif pointer and `more` records (inline fields); IFD0's table
// ends at 8 + 2 + 12 n + 4 and Make follows it.
struct Ifd0 {
    ByteBuilder b;
    std::uint32_t end;  // where the data after Make starts
};

Ifd0 tiffWithIfd0(std::uint8_t o, const std::string& make, std::uint32_t exifAt,
                  const std::vector<std::array<std::uint32_t, 4>>& more = {}) {
    Ifd0 t;
    const auto n = static_cast<std::uint32_t>(2 + more.size());
    const std::uint32_t makeAt = 8 + 2 + 12 * n + 4;
    t.b.text(o == 1 ? "MM" : "II").u16(42, o).u32(8, o);
    t.b.u16(n, o);
    record(t.b, o, 0x010F, kAscii, 16, makeAt);
    record(t.b, o, 0x8769, kLong, 1, exifAt);
    for (const auto& r : more) {
        record(t.b, o, r[0], r[1], r[2], r[3]);
    }
    t.b.u32(0, o).bytes(ascii(make, 16));
    t.end = makeAt + 16;
    return t;
}

// The Exif IFD holding the MakerNote alone: 18 bytes.
void exifIfd(ByteBuilder& b, std::uint8_t o, std::uint32_t count, std::uint32_t makerNoteAt) {
    b.u16(1, o);
    record(b, o, 0x927C, kUndefined, count, makerNoteAt);
    b.u32(0, o);
}

// Old Olympus ("OLYMP\0", offsets from the TIFF header): CameraType stands
// 2,000 bytes behind the MakerNote's count.
Bytes olympusValueFarBehind(std::uint8_t o) {
    Ifd0 t = tiffWithIfd0(o, "OLYMPUS", 62);  // table 8 to 38, Make 38 to 54
    t.b.fill(62 - t.end, 0);
    const std::uint32_t note = 80, valueAt = note + 26 + 2000;
    exifIfd(t.b, o, 26, note);  // 62 to 80
    t.b.text("OLYMP").u8(0).u8(1).u8(0);
    t.b.u16(1, o);
    record(t.b, o, 0x0207, kAscii, 16, valueAt);  // CameraType
    t.b.u32(0, o);                                // 80 to 106
    t.b.fill(2000, 0);
    t.b.bytes(ascii("CAMERA TYPE ONE", 16));
    return t.b;
}

// A Sony phone's MakerNote ("SONY MOBILE\0", offsets from the TIFF header)
// stored before the Exif IFD: it has to move, and its offset with it.
Bytes sonyMobileBeforeExifIfd(std::uint8_t o) {
    Ifd0 t = tiffWithIfd0(o, "Sony", 0);  // patched below
    const std::uint32_t note = t.end;       // 54
    t.b.text("SONY MOBILE").u8(0);
    t.b.u16(1, o);
    record(t.b, o, 0xB020, kAscii, 10, note + 30);  // CreativeStyle
    t.b.u32(0, o);
    t.b.bytes(ascii("Standard", 10));  // the MakerNote: 40 bytes
    const std::uint32_t exifAt = note + 40;
    exifIfd(t.b, o, 40, note);
    Bytes tiff = t.b;
    // The Exif pointer's field: second record of IFD0.
    ByteBuilder field;
    field.u32(exifAt, o);
    std::copy(field.build().begin(), field.build().end(), tiff.begin() + 8 + 2 + 12 + 8);
    return tiff;
}

// A Ricoh MakerNote ("Ricoh\0", offsets from the TIFF header) before the
// Exif IFD, with its camera-info subdirectory (0x2001, a LONG offset) behind
// it: "[Ricoh Camera Info]\0", then a big-endian IFD.
Bytes ricohBeforeExifIfd(std::uint8_t o) {
    Ifd0 t = tiffWithIfd0(o, "RICOH", 0);
    const std::uint32_t note = t.end;  // 54
    t.b.text("Ricoh").u8(0).u8(0).u8(0);
    t.b.u16(2, o);
    record(t.b, o, 0x0002, kAscii, 8, note + 38);   // FirmwareVersion
    record(t.b, o, 0x2001, kLong, 1, note + 46);    // the subdirectory
    t.b.u32(0, o);                                  // to note + 38
    t.b.bytes(ascii("Rev1.23", 8));                 // to note + 46
    t.b.text("[Ricoh Camera Info]").u8(0);          // to note + 66
    t.b.u16be(1).u16be(0x002A).u16be(kLong).u32be(1).u32be(2).u32be(0);  // NoiseReduction
    const std::uint32_t size = 66 + 18;
    const std::uint32_t exifAt = note + size;
    exifIfd(t.b, o, size, note);
    Bytes tiff = t.b;
    ByteBuilder field;
    field.u32(exifAt, o);
    std::copy(field.build().begin(), field.build().end(), tiff.begin() + 8 + 2 + 12 + 8);
    return tiff;
}

// A thermal camera's MakerNote (FLIR, an IFD at its start, offsets from the
// TIFF header) whose directory runs 2 bytes past its count (its records end
// there, its next-IFD offset follows), values 6 bytes behind it.
Bytes flirDirectoryPastCount(std::uint8_t o) {
    Ifd0 t = tiffWithIfd0(o, "FLIR Systems AB", 62);
    t.b.fill(62 - t.end, 0);
    const std::uint32_t note = 80, count = 24;
    exifIfd(t.b, o, count, note);  // 62 to 80
    t.b.u16(2, o);
    record(t.b, o, 0x0001, kRational, 1, note + count + 6);  // ImageTemperatureMax
    record(t.b, o, 0x0003, kRational, 1, note + count + 14);  // Emissivity
    t.b.u32(0, o);                                             // to note + 30
    t.b.u32(304, o).u32(1, o).u32(95, o).u32(100, o);
    return t.b;
}

// A private Kodak IFD in IFD0 (0x8290, a LONG offset): KodakVersion in place,
// ExposureValue (a RATIONAL) out of line.
Bytes kodakIfd(std::uint8_t o) {
    const std::uint32_t kodakAt = 8 + 2 + 36 + 4 + 16;  // 66, behind Make
    Ifd0 t = tiffWithIfd0(o, "EASTMAN KODAK", kodakAt + 30 + 8, {{0x8290, kLong, 1, kodakAt}});
    t.b.u16(2, o);
    record(t.b, o, 0x0000, 1, 4, 0x01020304);  // KodakVersion (bytes as they stand)
    record(t.b, o, 0x0003, kRational, 1, kodakAt + 30);
    t.b.u32(0, o);                            // to kodakAt + 30
    t.b.u32(7, o).u32(2, o);                  // ExposureValue 3.5
    t.b.u16(1, o);                            // the Exif IFD: ExposureTime
    record(t.b, o, 0x829A, kRational, 1, kodakAt + 30 + 8 + 18);
    t.b.u32(0, o).u32(1, o).u32(60, o);
    return t.b;
}

// Nikon type 3 (its own TIFF header, offsets from it) whose PreviewIFD
// (0x0011) and the preview image it names stand behind its count.
Bytes nikonPreviewBehindCount(std::uint8_t o) {
    Ifd0 t = tiffWithIfd0(o, "NIKON CORPORATION", 72);
    t.b.fill(72 - t.end, 0);
    const std::uint32_t note = 90;
    exifIfd(t.b, o, 36, note);                           // 72 to 90
    t.b.text("Nikon").u8(0).u8(2).u8(0x10).u8(0).u8(0);  // to 100
    t.b.text("MM").u16be(42).u32be(8);                   // its TIFF header, 100 to 108
    t.b.u16be(1).u16be(0x0011).u16be(kLong).u32be(1).u32be(26).u32be(0);  // to 126 = note + 36
    // PreviewIFD at 100 + 26: PreviewImageStart, PreviewImageLength.
    t.b.u16be(2);
    t.b.u16be(0x0201).u16be(kLong).u32be(1).u32be(26 + 30);
    t.b.u16be(0x0202).u16be(kLong).u32be(1).u32be(12);
    t.b.u32be(0);
    // The preview: SOI, a comment, EOI.
    t.b.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xFE).u16be(6).text("test").u8(0xFF).u8(0xD9);
    return t.b;
}

// A Kodak MakerNote that opens with a TIFF header of its own (Z1012 IS and
// others), offsets counting from that header: SubIFD0 inside its count, the
// values of its 0x0047 behind it. ExposureIndex stands before the MakerNote
// in the Exif IFD and is written after it: it must not land on those values.
Bytes kodakOwnTiffHeader(std::uint8_t o) {
    Ifd0 t = tiffWithIfd0(o, "EASTMAN KODAK COMPANY", 62);
    t.b.fill(62 - t.end, 0);
    const std::uint32_t note = 62 + 30 + 8;
    t.b.u16(2, o);
    record(t.b, o, 0x927C, kUndefined, 68, note);
    record(t.b, o, 0xA215, kRational, 1, 62 + 30);        // ExposureIndex
    t.b.u32(0, o);                                        // to 92
    t.b.u32(80, o).u32(1, o);                             // to 100, the MakerNote
    t.b.text(o == 1 ? "MM" : "II").u16(42, o).u32(8, o);  // its TIFF header, to 8
    t.b.u16(1, o);
    record(t.b, o, 0xFC00, 13, 1, 26);  // SubIFD0, type IFD
    t.b.u32(0, o);                      // to 26
    t.b.u16(2, o);
    record(t.b, o, 0xFA19, kAscii, 12, 56);                      // SerialNumber
    record(t.b, o, 0x0047, 8, 4, 68);                            // four SSHORTs, behind the count
    t.b.u32(0, o);                                               // to 56
    t.b.bytes(ascii("KCX123456789", 12));                        // to 68, the count
    t.b.u16(0xFFFD, o).u16(0xFFFE, o).u16(0xFFFF, o).u16(4, o);  // -3 -2 -1 4
    return t.b;
}

// A Nikon film scanner's MakerNote (type 3) whose NikonScanIFD (0x0E10, a
// LONG) and its values stand behind the count.
Bytes nikonScanBehindCount(std::uint8_t o) {
    Ifd0 t = tiffWithIfd0(o, "Nikon", 72);
    t.b.fill(72 - t.end, 0);
    const std::uint32_t note = 90;
    exifIfd(t.b, o, 36, note);                           // 72 to 90
    t.b.text("Nikon").u8(0).u8(2).u8(0x10).u8(0).u8(0);  // to 100
    t.b.text("MM").u16be(42).u32be(8);                   // its TIFF header, 100 to 108
    t.b.u16be(1).u16be(0x0E10).u16be(kLong).u32be(1).u32be(26).u32be(0);  // to 126
    // NikonScanIFD at 100 + 26: FilmType, BitDepth.
    t.b.u16be(2);
    t.b.u16be(0x0002).u16be(kAscii).u32be(1 + 8).u32be(26 + 30);
    t.b.u16be(0x0041).u16be(3).u32be(1).u16be(16).u16be(0);
    t.b.u32be(0);
    t.b.bytes(ascii("Positive", 9));
    return t.b;
}

// IFD0 with Make, the Exif pointer and a GPS pointer; the GPS IFD (18 bytes)
// at 66 and the Exif IFD holding the MakerNote alone (18 bytes) at 84, so the
// MakerNote starts at 102 and its data closes the Exif data. The output
// writes the GPS IFD behind the Exif IFD: there, more data follows the
// MakerNote than in the input.
ByteBuilder tiffWithNoteAt102(std::uint8_t o, const std::string& make, std::uint32_t count) {
    Ifd0 t = tiffWithIfd0(o, make, 84, {{0x8825, kLong, 1, 66}});  // to 66
    t.b.u16(1, o);
    record(t.b, o, 0x0000, 1, 4, o == 1 ? 0x02020000u : 0x00000202u);  // GPSVersionID 2.2
    t.b.u32(0, o);                                                     // to 84
    exifIfd(t.b, o, count, 102);                                       // to 102
    return t.b;
}

// Sanyo ("SANYO\0", offsets from the TIFF header) whose thumbnail runs 12
// bytes past the end of the Exif data.
Bytes sanyoThumbnailPastTheData(std::uint8_t o) {
    const std::uint32_t note = 102;
    ByteBuilder b = tiffWithNoteAt102(o, "SANYO Electric", 46);
    b.text("SANYO").u8(0).u8(1).u8(0);
    b.u16(2, o);
    record(b, o, 0x0207, kAscii, 8, note + 38);       // SoftwareVersion
    record(b, o, 0x0100, kUndefined, 32, note + 46);  // SanyoThumbnail
    b.u32(0, o);                                      // to note + 38
    b.bytes(ascii("V1.00", 8));                       // to note + 46, the count
    b.fill(20, 0xD0);                                 // 12 of the 32 bytes missing
    return b;
}

// A thermal camera's MakerNote (FLIR, an IFD at its start) whose last value,
// a string of 33 bytes as FLIR writes them, lacks its last byte (the
// terminating zero) in the Exif data. The values behind the count take an
// odd number of bytes, so no fill byte stands in for the one missing.
Bytes flirValueOneBytePast(std::uint8_t o) {
    const std::uint32_t note = 102;
    ByteBuilder b = tiffWithNoteAt102(o, "FLIR Systems AB", 30);
    b.u16(2, o);
    record(b, o, 0x0001, kRational, 1, note + 30);  // ImageTemperatureMax
    record(b, o, 0x0007, kAscii, 33, note + 38);    // a string of zeros
    b.u32(0, o);                                    // to note + 30, the count
    b.u32(304, o).u32(1, o);
    return b.fill(32, '0');
}

// A MakerNote (Canon's form: an IFD at its start) one of whose values runs
// past the last byte an APP1 segment can hold, 65,527 bytes from the TIFF
// header. The Exif IFD is the last thing written, so the segment can hold
// the MakerNote with all it reaches up to that point.
Bytes valuePastTheSegmentBound(std::uint8_t o) {
    const std::uint32_t note = 66;
    ByteBuilder b;
    b.text(o == 1 ? "MM" : "II").u16(42, o).u32(8, o);
    b.u16(2, o);
    record(b, o, 0x010F, kAscii, 10, 38);  // Make
    record(b, o, 0x8769, kLong, 1, 48);    // Exif IFD
    b.u32(0, o);                           // to 38
    b.bytes(ascii("Canon", 10));           // to 48
    exifIfd(b, o, 46, note);               // to 66
    b.u16(2, o);
    record(b, o, 0x0006, kAscii, 16, note + 30);  // ImageType
    record(b, o, 0x0007, kAscii, 24, 65520);      // FirmwareVersion, far off
    b.u32(0, o);                                  // to note + 30
    b.bytes(ascii("CANON TEST IMAGE", 16));       // to note + 46, the count
    return b;
}

Bytes streamWith(const Bytes& segments) {
    const Bytes frame = minimalFrameHeader();
    return ByteBuilder()
        .bytes(Bytes(frame.begin(), frame.begin() + 2))
        .bytes(segments)
        .bytes(Bytes(frame.begin() + 2, frame.end()));
}

Bytes fileWith(const Bytes& tiff) {
    // A JFIF APP0 before the Exif data goes, so the Exif data moves up.
    const Bytes jfif = ByteBuilder().segment(
        0xE0, ByteBuilder().text("JFIF").u8(0).u8(1).u8(2).u8(0).u16be(1).u16be(1).u8(0).u8(0));
    return streamWith(
        ByteBuilder().bytes(jfif).segment(0xE1, ByteBuilder().bytes(kExifId).bytes(tiff)));
}

// exiftool's tags of the maker's groups, "Group:Name" -> values, without
// those that give a file position (they move with the Exif data).
std::map<std::string, std::vector<std::string>> makerTags(const std::string& path,
                                                          const std::string& group) {
    std::map<std::string, std::vector<std::string>> tags;
    for (const TagValue& t : exiftoolTags(path)) {
        if (t.group.starts_with(group) && !t.name.ends_with("Start") &&
            !t.name.ends_with("Offset")) {
            tags[t.group + ":" + t.name].push_back(t.value);
        }
    }
    return tags;
}

struct Shape {
    const char* name;
    Bytes (*tiff)(std::uint8_t o);
    const char* group;  // exiftool's family 1 group(s) of the maker, as a prefix
    const char* tag;    // one tag that must read back with this value
    const char* value;
    const char* binary;  // a block exiftool extracts (-b) that must come back, or null
};

const Shape kShapes[] = {
    {"old Olympus, a value 2,000 bytes behind the count", olympusValueFarBehind, "Olympus",
     "Olympus:CameraType", "CAMERA TYPE ONE", nullptr},
    {"Sony phone, moved", sonyMobileBeforeExifIfd, "Sony", "Sony:CreativeStyle", "Standard",
     nullptr},
    {"Ricoh, moved, with its subdirectory pointer", ricohBeforeExifIfd, "Ricoh",
     "Ricoh:NoiseReduction", "2", nullptr},
    {"thermal camera, directory past the count", flirDirectoryPastCount, "FLIR", "FLIR:Emissivity",
     "0.95", nullptr},
    {"Kodak's private IFD in IFD0", kodakIfd, "Kodak", "KodakIFD:ExposureValue", "3.5", nullptr},
    {"Nikon type 3, PreviewIFD behind the count", nikonPreviewBehindCount, "PreviewIFD",
     "PreviewIFD:PreviewImageLength", "12", "PreviewImage"},
    {"Kodak, its own TIFF header, values behind the count", kodakOwnTiffHeader, "Kodak",
     "Kodak:Kodak_SubIFD0_0x0047", "-3 -2 -1 4", nullptr},
    {"Nikon scanner, NikonScanIFD behind the count", nikonScanBehindCount, "NikonScan",
     "NikonScan:FilmType", "Positive", nullptr},
};

bool haveExiftool() {
    if (!checkerPath("exiftool").empty()) {
        return true;
    }
    EXPECT_FALSE(inCi()) << "exiftool is missing in CI";
    return false;
}

TEST(MakerNoteShapesTest, EveryMakersTagsReadBack) {
    if (!haveExiftool()) {
        GTEST_SKIP() << "exiftool not found: the MakerNote shapes are not judged";
    }
    for (const Shape& c : kShapes) {
        for (std::uint8_t order : {std::uint8_t{0}, std::uint8_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + (order == 1 ? " MM" : " II"));
            TempDir dir;
            const std::string in = dir.file("in.jpg"), out = dir.file("out.jpg");
            writeFile(in, fileWith(c.tiff(order)));
            const ProcessResult run = runProcess({toolPath("jpegnorm"), in, out});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            const auto before = makerTags(in, c.group), after = makerTags(out, c.group);
            ASSERT_TRUE(before.count(c.tag)) << "the fixture is not read as intended";
            EXPECT_EQ(before.at(c.tag), std::vector<std::string>{c.value});
            EXPECT_EQ(after, before);
            if (c.binary != nullptr) {
                const std::string block = exiftoolBinary(in, c.binary);
                ASSERT_FALSE(block.empty()) << c.binary << " is not read in the fixture";
                EXPECT_EQ(exiftoolBinary(out, c.binary), block);
            }
            // A second run changes nothing.
            const ProcessResult again = runProcess({toolPath("jpegnorm"), "--check", out});
            EXPECT_EQ(again.status, 0) << again.out << again.err;
        }
    }
}

// What is kept behind a MakerNote's count follows its own references, never
// where the input's Exif data ends, which the output moves: bytes the input
// lacks are kept as zeros (said once), what lies past what a segment can hold
// is cut there (said on every run), and normalising the output again gives
// it back byte for byte. Every MakerNote tag of the input reads back.
TEST(MakerNoteShapesTest, WhatIsKeptBehindTheCountIsTheSameOnEveryRun) {
    if (!haveExiftool()) {
        GTEST_SKIP() << "exiftool not found: the MakerNote shapes are not judged";
    }
    struct Case {
        const char* name;
        Bytes (*tiff)(std::uint8_t o);
        const char* group;
        const char* tag;       // one tag that must read back after the run
        const char* firstRun;  // the warning of the first run only
        const char* everyRun;  // the warning of every run, or null
    };
    const Case cases[] = {
        {"Sanyo, its thumbnail 12 bytes past the data", sanyoThumbnailPastTheData, "Sanyo",
         "Sanyo:SoftwareVersion",
         "EXIF Exif entry 0x927C: 12 bytes it points at lie past the end of the segment: "
         "written as zeros",
         nullptr},
        {"FLIR, a value one byte past the data", flirValueOneBytePast, "FLIR",
         "FLIR:ImageTemperatureMax",
         "EXIF Exif entry 0x927C: 1 bytes it points at lie past the end of the segment: "
         "written as zeros",
         nullptr},
        {"a value past what a segment can hold", valuePastTheSegmentBound, "Canon",
         "Canon:CanonImageType",
         "EXIF Exif entry 0x927C: 65414 bytes it points at lie past the end of the segment: "
         "written as zeros",
         "EXIF Exif entry 0x927C: it points past the 65533 bytes an APP1 segment can hold: "
         "cut there"},
    };
    for (const Case& c : cases) {
        for (std::uint8_t order : {std::uint8_t{0}, std::uint8_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + (order == 1 ? " MM" : " II"));
            TempDir dir;
            const std::string in = dir.file("in.jpg"), out = dir.file("out.jpg"),
                              again = dir.file("again.jpg");
            writeFile(in, fileWith(c.tiff(order)));
            const ProcessResult run = runProcess({toolPath("jpegnorm"), in, out});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.err.find(c.firstRun), std::string::npos) << run.err;
            const ProcessResult second = runProcess({toolPath("jpegnorm"), out, again});
            ASSERT_EQ(second.status, 0) << second.err;
            EXPECT_EQ(second.err.find(c.firstRun), std::string::npos) << second.err;
            if (c.everyRun != nullptr) {
                EXPECT_NE(run.err.find(c.everyRun), std::string::npos) << run.err;
                EXPECT_NE(second.err.find(c.everyRun), std::string::npos) << second.err;
            } else {
                EXPECT_EQ(second.err, "");
            }
            EXPECT_TRUE(readFile(again) == readFile(out)) << "a second run changed the output";
            const auto before = makerTags(in, c.group), after = makerTags(out, c.group);
            ASSERT_TRUE(after.count(c.tag)) << "the MakerNote is not read in the output";
            for (const auto& [name, values] : before) {
                ASSERT_TRUE(after.count(name)) << name << " is lost";
                EXPECT_EQ(after.at(name), values) << name;
            }
        }
    }
}

// The normalised tree is the output's: where a MakerNote had to move, its
// offsets are moved in the tree, so describing the input normalised gives
// the description (and side files) of the output.
TEST(MakerNoteShapesTest, NormalizedDescriptionIsTheOutputsWhereAMakerNoteMoves) {
    for (const Shape& c : kShapes) {
        for (std::uint8_t order : {std::uint8_t{0}, std::uint8_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + (order == 1 ? " MM" : " II"));
            TempDir dir;
            const std::string in = dir.file("in.jpg"), out = dir.file("out.jpg");
            writeFile(in, fileWith(c.tiff(order)));
            ASSERT_EQ(runProcess({toolPath("jpegnorm"), in, out}).status, 0);
            ASSERT_EQ(runProcess({toolPath("jpegnorm-describe"), in, dir.file("normalized"),
                                  "--normalized"})
                          .status,
                      0);
            ASSERT_EQ(runProcess({toolPath("jpegnorm-describe"), out, dir.file("written")}).status,
                      0);
            const std::string normalized = dir.file("normalized"), written = dir.file("written");
            const ProcessResult diff = runProcess({"/usr/bin/diff", "-r", normalized, written});
            EXPECT_EQ(diff.status, 0) << diff.out;
        }
    }
}

}  // namespace

}  // namespace jpegnorm
