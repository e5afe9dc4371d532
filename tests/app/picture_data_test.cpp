// What belongs to the picture survives normalising, judged by exiftool through
// the real executable: MakerNotes read back tag for tag wherever the maker
// put them, ICC profiles and gain-map data stay, and the further images of a
// multi-picture file are found again through its MPF index.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "checkers.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

constexpr std::uint8_t kBig = 1;  // "MM" data
const Bytes kExifId = {'E', 'x', 'i', 'f', 0, 0};

bool haveExiftool() {
    return !checkerPath("exiftool").empty();
}

#define REQUIRE_EXIFTOOL()                                                   \
    do {                                                                     \
        if (!haveExiftool()) {                                               \
            if (inCi()) {                                                    \
                FAIL() << "exiftool is missing";                             \
            }                                                                \
            GTEST_SKIP() << "exiftool is missing: picture data not checked"; \
        }                                                                    \
    } while (false)

// One 12-byte IFD record in big-endian order (TIFF 6.0 section 2).
ByteBuilder& record(ByteBuilder& b, unsigned tag, unsigned type, std::uint32_t count,
                    std::uint32_t field) {
    return b.u16(tag, kBig).u16(type, kBig).u32(count, kBig).u32(field, kBig);
}

// A string of exactly `size` bytes, zero-padded.
Bytes ascii(const std::string& text, std::size_t size) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize(size, 0);
    return bytes;
}

// A Canon MakerNote (an IFD at its start, value offsets from the TIFF header)
// placed at `at`: ImageType and FirmwareVersion, both out of line behind it.
Bytes canonMakerNote(std::uint32_t at) {
    ByteBuilder b;
    b.u16(2, kBig);
    record(b, 0x0006, 2, 16, at + 30);  // ImageType
    record(b, 0x0007, 2, 14, at + 46);  // FirmwareVersion
    b.u32(0, kBig);
    b.bytes(ascii("IMAGE TEST ONE", 16)).bytes(ascii("Firmware 1.01", 14));
    return b;  // 60 bytes
}

constexpr std::uint32_t kCanonMakerNoteSize = 60;

// IFD0 at 8 with Make (out of line at 38) and the Exif pointer; the Exif IFD
// holds the MakerNote only.
ByteBuilder ifd0(const std::string& make, std::uint32_t exifAt, std::uint32_t next) {
    ByteBuilder b;
    b.text("MM").u16(42, kBig).u32(8, kBig);
    b.u16(2, kBig);
    record(b, 0x010F, 2, 6, 38);
    record(b, 0x8769, 4, 1, exifAt);
    b.u32(next, kBig);
    b.bytes(ascii(make, 6));  // 38 to 44
    return b;
}

ByteBuilder& exifIfd(ByteBuilder& b, std::uint32_t count, std::uint32_t makerNoteAt) {
    b.u16(1, kBig);
    record(b, 0x927C, 7, count, makerNoteAt);
    return b.u32(0, kBig);  // 18 bytes
}

// The MakerNote behind IFD1 and its thumbnail: the fresh layout ends before
// its offset, so it is padded back to where it stood.
Bytes canonAfterThumbnail() {
    ByteBuilder b = ifd0("Canon", 44, 62);
    exifIfd(b, kCanonMakerNoteSize, 156);  // 44 to 62
    b.u16(2, kBig);                        // IFD1, 62 to 92
    record(b, 0x0201, 4, 1, 92);
    record(b, 0x0202, 4, 1, 64);
    b.u32(0, kBig);
    b.u8(0xFF).u8(0xD8).fill(60, 0x11).u8(0xFF).u8(0xD9);  // thumbnail, 92 to 156
    b.bytes(canonMakerNote(156));
    return b;
}

// The MakerNote before the Exif IFD: the fresh layout puts the Exif IFD
// first, so the MakerNote moves and its offsets move with it.
Bytes canonBeforeExifIfd() {
    ByteBuilder b = ifd0("Canon", 104, 0);
    b.bytes(canonMakerNote(44));          // 44 to 104
    exifIfd(b, kCanonMakerNoteSize, 44);  // 104 to 122
    return b;
}

// A Nikon type 3 MakerNote (its own TIFF header; offsets from it) whose
// Quality value lies right behind its count, before IFD1 and a thumbnail.
Bytes nikonValueBehindCount() {
    ByteBuilder b = ifd0("NIKON", 44, 116);
    exifIfd(b, 36, 62);                                // 44 to 62
    b.text("Nikon").u8(0).u8(2).u8(0x10).u8(0).u8(0);  // 62 to 72
    b.text("MM").u16(42, kBig).u32(8, kBig);           // its TIFF header, 72 to 80
    b.u16(1, kBig);
    record(b, 0x0004, 2, 8, 26);  // Quality, at 72 + 26 = 98, behind the count (62 + 36)
    b.u32(0, kBig);               // 80 to 98
    b.bytes(ascii("FINE", 8));    // 98 to 106
    b.fill(10, 0);                // 106 to 116
    b.u16(2, kBig);               // IFD1, 116 to 146
    record(b, 0x0201, 4, 1, 146);
    record(b, 0x0202, 4, 1, 8);
    b.u32(0, kBig);
    b.u8(0xFF).u8(0xD8).fill(4, 0x55).u8(0xFF).u8(0xD9);
    return b;
}

// SOI, `segments`, then the rest of the minimal stream (tables, frame, scan, EOI).
Bytes streamWith(const Bytes& segments) {
    const Bytes frame = minimalFrameHeader();
    return ByteBuilder()
        .bytes(Bytes(frame.begin(), frame.begin() + 2))
        .bytes(segments)
        .bytes(Bytes(frame.begin() + 2, frame.end()));
}

Bytes app1(const Bytes& tiff) {
    return ByteBuilder().segment(0xE1, ByteBuilder().bytes(kExifId).bytes(tiff));
}

// A JFIF APP0 (JFIF 1.02): it stands before the APP1 and goes, so everything
// behind it moves up.
Bytes jfif() {
    return ByteBuilder().segment(
        0xE0, ByteBuilder().text("JFIF").u8(0).u8(1).u8(2).u8(0).u16be(1).u16be(1).u8(0).u8(0));
}

struct Normalised {
    std::string in, out;
    Bytes output;
};

Normalised normalise(const TempDir& dir, const Bytes& input) {
    Normalised n{dir.file("in.jpg"), dir.file("out.jpg"), {}};
    writeFile(n.in, input);
    const ProcessResult run = runProcess({toolPath("jpegnorm"), n.in, n.out});
    EXPECT_EQ(run.status, 0) << run.err;
    n.output = readFile(n.out);
    return n;
}

std::map<std::string, std::vector<std::string>> makerNotesOf(const std::string& path) {
    std::map<std::string, std::vector<std::string>> tags;
    for (const TagValue& t : exiftoolMakerNoteTags(path)) {
        tags[t.group + ":" + t.name].push_back(t.value);
    }
    return tags;
}

TEST(PictureDataTest, MakerNotesReadBackTagForTag) {
    REQUIRE_EXIFTOOL();
    struct Case {
        const char* name;
        Bytes tiff;
        const char* tag;  // one tag that must read back with this value
        const char* value;
    };
    const Case cases[] = {
        {"Canon, behind IFD1 and the thumbnail (kept at its offset)", canonAfterThumbnail(),
         "Canon:CanonImageType", "IMAGE TEST ONE"},
        {"Canon, before the Exif IFD (moved, offsets moved)", canonBeforeExifIfd(),
         "Canon:CanonFirmwareVersion", "Firmware 1.01"},
        {"Nikon type 3, a value behind its count", nikonValueBehindCount(), "Nikon:Quality",
         "FINE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Normalised n =
            normalise(dir, streamWith(ByteBuilder().bytes(jfif()).bytes(app1(c.tiff))));
        const auto before = makerNotesOf(n.in), after = makerNotesOf(n.out);
        ASSERT_TRUE(before.count(c.tag)) << "the fixture is not read as intended";
        EXPECT_EQ(before.at(c.tag), std::vector<std::string>{c.value});
        EXPECT_EQ(after, before);
        const std::vector<TagValue> all = exiftoolTags(n.out);
        for (const TagValue& t : all) {
            EXPECT_NE(t.group, "IFD1") << "the thumbnail is still there";
        }
    }
}

// ICC.1:2022 B.4: "ICC_PROFILE\0", chunk number, chunk count, the chunk.
Bytes iccChunk(std::uint8_t number, std::uint8_t count, const Bytes& part) {
    return ByteBuilder().segment(
        0xE2, ByteBuilder().text("ICC_PROFILE").u8(0).u8(number).u8(count).bytes(part));
}

// A profile header as ICC.1 7.2 lays it out (size, CMM, version, class,
// colour space, PCS, date, "acsp"), then a tag count of 0.
Bytes iccProfile() {
    ByteBuilder b;
    b.u32be(132).text("none").u32be(0x02100000).text("mntr").text("RGB ").text("XYZ ");
    b.fill(12, 0).text("acsp").fill(128 - 40, 0x20).u32be(0);
    return b;
}

TEST(PictureDataTest, IccProfileBeforeTheExifDataStaysWholeInChunkOrder) {
    REQUIRE_EXIFTOOL();
    const Bytes profile = iccProfile();
    const Bytes first(profile.begin(), profile.begin() + 70),
        second(profile.begin() + 70, profile.end());
    TempDir dir;
    // The chunks stand before the APP1, the second one first.
    const Normalised n = normalise(dir, streamWith(ByteBuilder()
                                                       .bytes(iccChunk(2, 2, second))
                                                       .bytes(iccChunk(1, 2, first))
                                                       .bytes(app1(canonAfterThumbnail()))));
    const std::string extracted = exiftoolBinary(n.out, "ICC_Profile");
    EXPECT_EQ(extracted, std::string(profile.begin(), profile.end()));
    // Behind the APP1, chunk 1 first.
    const std::size_t app1Size =
        n.output.size() > 6 ? static_cast<std::size_t>(n.output[4] << 8 | n.output[5]) + 2 : 0;
    ASSERT_GT(n.output.size(), 2 + app1Size + 18);
    EXPECT_EQ(n.output[2 + app1Size + 1], 0xE2);
    EXPECT_EQ(n.output[2 + app1Size + 4 + 12], 1) << "chunk 1 is not first";
}

// CIPA DC-007 5.2: "MPF\0", the MP header ("MM", 42, offset 8 of the MP
// Index IFD), the IFD with MPFVersion, NumberOfImages and MPEntry, then the
// two 16-byte entries: attribute, size, offset from the MP header, dependents.
Bytes mpfSegment(std::uint32_t primarySize, std::uint32_t secondSize, std::uint32_t secondOffset) {
    ByteBuilder b;
    b.text("MPF").u8(0).text("MM").u16(42, kBig).u32(8, kBig);
    b.u16(3, kBig);
    record(b, 0xB000, 7, 4, 0x30313030);  // MPFVersion "0100"
    record(b, 0xB001, 4, 1, 2);           // NumberOfImages
    record(b, 0xB002, 7, 32, 8 + 2 + 36 + 4);
    b.u32(0, kBig);
    b.u32(0x20030000, kBig).u32(primarySize, kBig).u32(0, kBig).u16(0, kBig).u16(0, kBig);
    b.u32(0x00020002, kBig).u32(secondSize, kBig).u32(secondOffset, kBig).u16(0, kBig).u16(0, kBig);
    return ByteBuilder().segment(0xE2, b);
}

// A small real JPEG made by cjpeg from a generated PPM, or empty.
Bytes cjpegImage(const TempDir& dir, const std::string& name, std::uint8_t shade) {
    const std::string ppm = dir.file(name + ".ppm"), jpg = dir.file(name + ".jpg");
    ByteBuilder image;
    image.text("P6\n16 8\n255\n");
    for (int i = 0; i < 16 * 8; ++i) {
        image.u8(shade).u8(static_cast<std::uint8_t>(i)).u8(static_cast<std::uint8_t>(255 - i));
    }
    writeFile(ppm, image);
    const ProcessResult r = runProcess({"cjpeg", "-outfile", jpg, ppm});
    return r.status == 0 ? readFile(jpg) : Bytes{};
}

// Primary image with JFIF, Exif (with a thumbnail that goes) and MPF, then the
// second image after its EOI, as a camera writes an MPO file.
// With `listed` false the second entry is left empty (size 0, offset 0).
Bytes multiPictureFile(const Bytes& primary, const Bytes& second, const Bytes& between,
                       bool mpfFirst, bool listed = true) {
    // cjpeg writes SOI, JFIF APP0, then tables: the segments go in after APP0.
    const std::size_t afterApp0 = 2 + 2 + static_cast<std::size_t>(primary[4] << 8 | primary[5]);
    const Bytes exif = app1(canonAfterThumbnail());
    auto build = [&](std::uint32_t mpHeaderPosition, std::uint32_t total) {
        const Bytes mpf =
            listed ? mpfSegment(total, static_cast<std::uint32_t>(second.size()),
                                total + static_cast<std::uint32_t>(between.size()) -
                                    mpHeaderPosition)
                   : mpfSegment(total, 0, 0);
        ByteBuilder b;
        b.bytes(Bytes(primary.begin(), primary.begin() + static_cast<std::ptrdiff_t>(afterApp0)));
        b.bytes(mpfFirst ? mpf : exif).bytes(mpfFirst ? exif : mpf);
        b.bytes(Bytes(primary.begin() + static_cast<std::ptrdiff_t>(afterApp0), primary.end()));
        b.bytes(between).bytes(second);
        return Bytes(b);
    };
    // The MP header lies 8 bytes into the MPF segment (marker, length, "MPF\0").
    const std::uint32_t mpHeader =
        static_cast<std::uint32_t>(afterApp0 + (mpfFirst ? 0 : exif.size()) + 8);
    const Bytes draft = build(mpHeader, 0);
    const auto primaryEnd =
        static_cast<std::uint32_t>(draft.size() - between.size() - second.size());
    return build(mpHeader, primaryEnd);
}

TEST(PictureDataTest, FurtherImagesStayAfterEoiAndTheMpfIndexFindsThem) {
    REQUIRE_EXIFTOOL();
    TempDir dir;
    const Bytes primary = cjpegImage(dir, "primary", 40), second = cjpegImage(dir, "second", 200);
    if (primary.empty() || second.empty()) {
        if (inCi()) {
            FAIL() << "cjpeg is missing";
        }
        GTEST_SKIP() << "cjpeg is missing: multi-picture files not checked";
    }
    struct Case {
        const char* name;
        Bytes between;  // bytes between the primary image's EOI and the second image
        bool mpfFirst;  // the MPF segment stands before the Exif APP1
    };
    const Case cases[] = {
        {"second image right after EOI", {}, false},
        {"padding between the images", Bytes(7, 0), false},
        {"MPF before the Exif data", {}, true},
        {"MPF before the Exif data, padding between the images", Bytes(5, 0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = multiPictureFile(primary, second, c.between, c.mpfFirst);
        const Normalised n = normalise(dir, input);
        const std::string before = exiftoolBinary(n.in, "MPImage2");
        ASSERT_EQ(before, std::string(second.begin(), second.end()))
            << "the fixture's index is wrong";
        EXPECT_EQ(exiftoolBinary(n.out, "MPImage2"), before);
        // Everything after the primary image's EOI is kept byte for byte.
        const Bytes tail = ByteBuilder().bytes(c.between).bytes(second);
        ASSERT_GE(n.output.size(), tail.size());
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(),
                               n.output.end() - static_cast<std::ptrdiff_t>(tail.size())));
        EXPECT_LT(n.output.size(), input.size()) << "the thumbnail and JFIF did not go";
        // CIPA DC-007 5.2.3.3.2: the primary image's entry gives its size as written.
        const ProcessResult lengths =
            runProcess({checkerPath("exiftool"), "-a", "-s3", "-MPF:MPImageLength", n.out});
        EXPECT_EQ(lengths.out.substr(0, lengths.out.find('\n')),
                  std::to_string(n.output.size() - tail.size()));
        // A second run changes nothing.
        const std::string again = dir.file("again.jpg");
        ASSERT_EQ(runProcess({toolPath("jpegnorm"), n.out, again}).status, 0);
        EXPECT_EQ(readFile(again), n.output);
    }
}

// One run is a fixed point wherever the index stands, whatever follows EOI:
// the index is rewritten in the first run (offsets and the primary image's
// size), so a check of the output finds nothing to change; an empty entry
// stays empty.
TEST(PictureDataTest, OneRunLeavesTheMpfIndexFinalWhereverItStands) {
    REQUIRE_EXIFTOOL();
    TempDir dir;
    const Bytes primary = cjpegImage(dir, "primary", 40), second = cjpegImage(dir, "second", 90);
    if (primary.empty() || second.empty()) {
        if (inCi()) {
            FAIL() << "cjpeg is missing";
        }
        GTEST_SKIP() << "cjpeg is missing: multi-picture files not checked";
    }
    const Bytes blob = ByteBuilder().text("a further image in a format of its own").fill(9, 0x5A);
    struct Case {
        const char* name;
        Bytes further;  // what follows the primary image's EOI
        bool listed;    // the MP index lists it; otherwise its entry is empty
    };
    const Case cases[] = {
        {"a JPEG image", second, true},
        {"an image that is no JPEG", blob, true},
        {"bytes the index does not list (an empty entry)", blob, false},
    };
    for (const Case& c : cases) {
        for (const bool mpfFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (mpfFirst ? ", MPF before the Exif data" : ""));
            const Normalised n =
                normalise(dir, multiPictureFile(primary, c.further, Bytes(3, 0), mpfFirst, c.listed));
            const ProcessResult check = runProcess({toolPath("jpegnorm"), "--check", n.out});
            EXPECT_EQ(check.status, 0) << check.out << check.err;
            EXPECT_EQ(check.out, "");
            const std::size_t primaryEnd = n.output.size() - c.further.size() - 3;
            const ProcessResult mp = runProcess(
                {checkerPath("exiftool"), "-a", "-s3", "-n", "-MPF:MPImageLength",
                 "-MPF:MPImageStart", n.out});
            std::vector<std::string> values;
            std::size_t from = 0;
            for (std::size_t end; (end = mp.out.find('\n', from)) != std::string::npos;
                 from = end + 1) {
                values.push_back(mp.out.substr(from, end - from));
            }
            // exiftool lists the lengths, then the starts.
            ASSERT_EQ(values.size(), 4u) << mp.out;
            EXPECT_EQ(values[0], std::to_string(primaryEnd)) << "the primary image's size";
            EXPECT_EQ(values[2], "0");
            if (c.listed) {
                EXPECT_EQ(values[1], std::to_string(c.further.size()));
                EXPECT_EQ(values[3], std::to_string(primaryEnd + 3)) << "where the image lies";
            } else {
                EXPECT_EQ(values[1], "0") << "the empty entry was given a size";
                EXPECT_EQ(values[3], "0");
            }
        }
    }
}

// ISO 21496-1 gain-map metadata in APP2 and an XMP packet naming the hdrgm
// namespace stay; another XMP packet goes.
TEST(PictureDataTest, GainMapSegmentsStayAndPlainXmpGoes) {
    const Bytes gainMap = ByteBuilder().segment(
        0xE2, ByteBuilder().text("urn:iso:std:iso:ts:21496:-1").u8(0).bytes({0, 0, 0, 0}));
    auto xmp = [](const std::string& packet) {
        return ByteBuilder().segment(
            0xE1, ByteBuilder().text("http://ns.adobe.com/xap/1.0/").u8(0).text(packet));
    };
    const Bytes hdrXmp =
        xmp("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description "
            "xmlns:hdrgm='http://ns.adobe.com/hdr-gain-map/1.0/' hdrgm:Version='1.0'/>"
            "</rdf:RDF></x:xmpmeta>");
    const Bytes plainXmp = xmp("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    TempDir dir;
    const Normalised n = normalise(dir, streamWith(ByteBuilder()
                                                       .bytes(gainMap)
                                                       .bytes(app1(canonAfterThumbnail()))
                                                       .bytes(hdrXmp)
                                                       .bytes(plainXmp)));
    auto contains = [&](const Bytes& part) {
        return std::search(n.output.begin(), n.output.end(), part.begin(), part.end()) !=
               n.output.end();
    };
    EXPECT_TRUE(contains(gainMap));
    EXPECT_TRUE(contains(hdrXmp));
    EXPECT_FALSE(contains(plainXmp));
    // The Exif APP1 still leads.
    ASSERT_GT(n.output.size(), 10u);
    EXPECT_EQ(n.output[3], 0xE1);
    EXPECT_TRUE(std::equal(kExifId.begin(), kExifId.end(), n.output.begin() + 6));
}

// ---- Thermal data ----------------------------------------------------------

// A FLIR FFF record as thermal cameras store it: a 64-byte file header
// ("FFF\0", creator, version 100, index offset, index count), 32-byte index
// entries (record type, subtype, version, id, offset, length), then the
// records: RawData (type 1: a byte-order check, width, height, 16-bit pixels
// from byte 32) and CameraInfo (type 0x20: emissivity at 0x20, the Planck
// constants R1 and B at 0x58 and 0x5C).
Bytes flirRecord() {
    ByteBuilder raw;
    raw.u16le(2).u16le(4).u16le(2).fill(26, 0);
    for (unsigned i = 0; i < 8; ++i) {
        raw.u16le(0x4700 + 37 * i);
    }
    Bytes camera(0x300, 0);
    auto putFloat = [&](std::size_t at, float value) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (std::size_t i = 0; i < 4; ++i) {
            camera[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        }
    };
    camera[0] = 2;
    putFloat(0x20, 0.95f);
    putFloat(0x58, 21106.5f);
    putFloat(0x5C, 1501.0f);
    const Bytes records[] = {raw, camera};
    const std::uint16_t types[] = {1, 0x20};
    ByteBuilder b;
    b.text("FFF").u8(0).text("fixture").fill(9, 0).u32be(100).u32be(0x40).u32be(2).u32be(3);
    b.fill(28, 0);
    std::uint32_t at = 0x40 + 2 * 32;
    for (std::size_t i = 0; i < 2; ++i) {
        b.u16be(types[i]).u16be(i == 0 ? 2 : 1).u32be(100).u32be(static_cast<std::uint32_t>(i + 1));
        b.u32be(at).u32be(static_cast<std::uint32_t>(records[i].size())).fill(12, 0);
        at += static_cast<std::uint32_t>(records[i].size());
    }
    return b.bytes(raw).bytes(camera);
}

// The record split over `parts` APP1 segments: "FLIR\0", 1, the segment's
// number and the last number, then its share of the record.
std::vector<Bytes> flirSegments(const Bytes& record, std::size_t parts) {
    std::vector<Bytes> segments;
    const std::size_t step = (record.size() + parts - 1) / parts;
    for (std::size_t i = 0; i < parts; ++i) {
        const auto from = record.begin() + static_cast<std::ptrdiff_t>(i * step);
        const auto to = record.begin() +
                        static_cast<std::ptrdiff_t>(std::min(record.size(), (i + 1) * step));
        segments.push_back(ByteBuilder().segment(0xE1, ByteBuilder()
                                                           .text("FLIR")
                                                           .u8(0)
                                                           .u8(1)
                                                           .u8(static_cast<unsigned>(i))
                                                           .u8(static_cast<unsigned>(parts - 1))
                                                           .bytes(Bytes(from, to))));
    }
    return segments;
}

// Where each of `parts` stands in `file`, in their order; -1 for one missing.
std::vector<long> positionsOf(const Bytes& file, const std::vector<Bytes>& parts) {
    std::vector<long> positions;
    for (const Bytes& part : parts) {
        const auto found = std::search(file.begin(), file.end(), part.begin(), part.end());
        positions.push_back(found == file.end() ? -1 : found - file.begin());
    }
    return positions;
}

bool ascending(const std::vector<long>& positions) {
    return std::all_of(positions.begin(), positions.end(), [](long p) { return p >= 0; }) &&
           std::is_sorted(positions.begin(), positions.end());
}

std::map<std::string, std::vector<std::string>> groupOf(const std::string& path,
                                                        const std::string& group) {
    return tagsOfGroups(exiftoolTags(path), {group});
}

// A thermal camera's record stays, segment for segment and in order, where
// the first-APP1 rule would drop it: exiftool extracts the same raw thermal
// image and reads the same calibration.
TEST(PictureDataTest, ThermalRecordStaysInOrder) {
    REQUIRE_EXIFTOOL();
    const Bytes record = flirRecord();
    struct Case {
        const char* name;
        std::size_t parts;
        bool beforeExif;  // the FLIR segments stand before the Exif APP1
    };
    const Case cases[] = {
        {"one segment after the Exif data", 1, false},
        {"three segments after the Exif data", 3, false},
        {"three segments before the Exif data (moved behind it)", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes> flir = flirSegments(record, c.parts);
        ByteBuilder segments;
        if (!c.beforeExif) {
            segments.bytes(jfif()).bytes(app1(canonAfterThumbnail()));
        }
        for (const Bytes& segment : flir) {
            segments.bytes(segment);
        }
        if (c.beforeExif) {
            segments.bytes(app1(canonAfterThumbnail()));
        }
        TempDir dir;
        const Normalised n = normalise(dir, streamWith(segments));
        const std::string raw = exiftoolBinary(n.in, "RawThermalImage");
        ASSERT_FALSE(raw.empty()) << "the fixture is not read as a FLIR record";
        EXPECT_EQ(exiftoolBinary(n.out, "RawThermalImage"), raw);
        const auto before = groupOf(n.in, "FLIR");
        ASSERT_EQ(before.at("FLIR:PlanckR1"), std::vector<std::string>{"21106.5"});
        EXPECT_EQ(groupOf(n.out, "FLIR"), before);
        EXPECT_TRUE(ascending(positionsOf(n.output, flir))) << "a segment is lost or out of order";
        // The Exif APP1 still leads.
        ASSERT_GT(n.output.size(), 10u);
        EXPECT_TRUE(std::equal(kExifId.begin(), kExifId.end(), n.output.begin() + 6));
    }
}

// ---- XMP that is picture ---------------------------------------------------

const std::string kRdfOpen =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
    "xmlns:xmpNote='http://ns.adobe.com/xmp/note/' "
    "xmlns:xmp='http://ns.adobe.com/xap/1.0/' ";
const std::string kRdfClose = "/></rdf:RDF></x:xmpmeta>";
const std::string kDepthNamespaces =
    "xmlns:GDepth='http://ns.google.com/photos/1.0/depthmap/' "
    "xmlns:GImage='http://ns.google.com/photos/1.0/image/' ";

Bytes xmpPacket(const std::string& attributes) {
    return ByteBuilder().segment(0xE1, ByteBuilder()
                                           .text("http://ns.adobe.com/xap/1.0/")
                                           .u8(0)
                                           .text(kRdfOpen + attributes + kRdfClose));
}

// XMP Specification Part 3, 1.1.3.1: the extended packet in `parts` APP1
// segments (identifier, GUID, full length, offset of the portion, portion);
// `reversed` writes the last portion first.
std::vector<Bytes> xmpExtension(const std::string& guid, const std::string& attributes,
                                std::size_t parts, bool reversed = false) {
    const std::string packet = kRdfOpen + attributes + kRdfClose;
    const std::size_t step = (packet.size() + parts - 1) / parts;
    std::vector<Bytes> segments;
    for (std::size_t i = 0; i < parts; ++i) {
        const std::string portion = packet.substr(i * step, step);
        segments.push_back(ByteBuilder().segment(
            0xE1, ByteBuilder()
                      .text("http://ns.adobe.com/xmp/extension/")
                      .u8(0)
                      .text(guid)
                      .u32be(static_cast<std::uint32_t>(packet.size()))
                      .u32be(static_cast<std::uint32_t>(i * step))
                      .text(portion)));
    }
    if (reversed) {
        std::reverse(segments.begin(), segments.end());
    }
    return segments;
}

// Base64 (RFC 4648) of `bytes`, as XMP carries binary data.
std::string base64(const std::string& bytes) {
    static const char* kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto byte = [&](std::size_t at) -> unsigned {
        return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u;
    };
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        text += kDigits[v >> 18];
        text += kDigits[v >> 12 & 63];
        text += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return text;
}

const std::string kDepthJpeg = "\xFF\xD8 a depth map \xFF\xD9";
const std::string kConfidenceJpeg = "\xFF\xD8 its confidence\xFF\xD9";
const std::string kOriginalJpeg = "\xFF\xD8 the original image \xFF\xD9";
const std::string kGuidA = "0123456789ABCDEF0123456789ABCDEF";
const std::string kGuidB = "FEDCBA9876543210FEDCBA9876543210";

// The data a depth photo moves into its extension.
std::string depthData() {
    return kDepthNamespaces + "GDepth:Data='" + base64(kDepthJpeg) + "' GDepth:Confidence='" +
           base64(kConfidenceJpeg) + "' GImage:Data='" + base64(kOriginalJpeg) + "'";
}

// Depth maps and original images in XMP stay with their extension, and the
// extension of a kept gain-map packet stays: all parts of the GUID the packet
// names, in their order; what no kept packet names goes.
TEST(PictureDataTest, PictureXmpStaysWithItsExtension) {
    REQUIRE_EXIFTOOL();
    const std::string depthMain = kDepthNamespaces + "GDepth:Format='RangeInverse' GDepth:Near='1.5' GDepth:Far='10' "
                                  "GDepth:Mime='image/jpeg' GImage:Mime='image/jpeg' ";
    struct Case {
        const char* name;
        std::vector<Bytes> before;   // segments before the Exif APP1
        std::vector<Bytes> after;    // segments after it
        std::vector<Bytes> kept;     // of those, the ones that must stay, in order
        std::vector<Bytes> dropped;  // and the ones that must go
        bool depth;                  // exiftool extracts the depth map and the image
    };
    const Bytes depthPacket = xmpPacket(depthMain + "xmpNote:HasExtendedXMP='" + kGuidA + "'");
    const std::vector<Bytes> depthParts = xmpExtension(kGuidA, depthData(), 3);
    const std::vector<Bytes> reversedParts = xmpExtension(kGuidA, depthData(), 3, true);
    // A packet that says nothing of depth whose extension carries the data.
    const Bytes plainNamingA = xmpPacket("xmpNote:HasExtendedXMP='" + kGuidA + "'");
    const Bytes gainMapPacket =
        xmpPacket("xmlns:hdrgm='http://ns.adobe.com/hdr-gain-map/1.0/' hdrgm:Version='1.0' xmpNote:HasExtendedXMP='" + kGuidB + "'");
    const std::vector<Bytes> makerData = xmpExtension(kGuidB, "xmp:Label='phone maker data'", 2);
    const Bytes plainPacket = xmpPacket("xmp:Rating='3' xmpNote:HasExtendedXMP='" + kGuidB + "'");
    auto join = [](std::initializer_list<std::vector<Bytes>> lists) {
        std::vector<Bytes> all;
        for (const auto& list : lists) {
            all.insert(all.end(), list.begin(), list.end());
        }
        return all;
    };
    const Case cases[] = {
        {"depth map in the extension", {}, join({{depthPacket}, depthParts}),
         join({{depthPacket}, depthParts}), {}, true},
        {"portions in reverse order", {}, join({{depthPacket}, reversedParts}),
         join({{depthPacket}, reversedParts}), {}, true},
        {"depth named only in the extension", {}, join({{plainNamingA}, depthParts}),
         join({{plainNamingA}, depthParts}), {}, true},
        {"depth photo before the Exif data", join({{depthPacket}, depthParts}), {},
         join({{depthPacket}, depthParts}), {}, true},
        {"the gain-map packet's extension, another GUID's goes", {},
         join({{gainMapPacket}, depthParts, makerData}), join({{gainMapPacket}, makerData}),
         depthParts, false},
        {"a plain packet goes with its extension", {}, join({{plainPacket}, makerData}), {},
         join({{plainPacket}, makerData}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteBuilder segments;
        for (const Bytes& segment : c.before) {
            segments.bytes(segment);
        }
        segments.bytes(app1(canonAfterThumbnail()));
        for (const Bytes& segment : c.after) {
            segments.bytes(segment);
        }
        TempDir dir;
        const Normalised n = normalise(dir, streamWith(segments));
        EXPECT_EQ(n.output.size() > 10 && n.output[3] == 0xE1 &&
                      std::equal(kExifId.begin(), kExifId.end(), n.output.begin() + 6),
                  true)
            << "the Exif APP1 does not lead";
        EXPECT_TRUE(c.kept.empty() || ascending(positionsOf(n.output, c.kept)))
            << "a segment is lost or out of order";
        for (long position : positionsOf(n.output, c.dropped)) {
            EXPECT_EQ(position, -1) << "a segment no kept packet names is still there";
        }
        if (c.depth) {
            for (const auto& [tag, bytes] :
                 {std::pair<const char*, std::string>{"DepthImage", kDepthJpeg},
                  {"Confidence", kConfidenceJpeg},
                  {"ImageData", kOriginalJpeg}}) {
                ASSERT_EQ(exiftoolBinary(n.in, tag), bytes) << tag << ": the fixture is not read";
                EXPECT_EQ(exiftoolBinary(n.out, tag), bytes) << tag;
            }
        }
        // Whatever XMP stays reads as it did.
        std::vector<std::string> groups;
        for (const TagValue& t : exiftoolTags(n.out)) {
            if (t.group.starts_with("XMP-")) {
                groups.push_back(t.group);
            }
        }
        EXPECT_EQ(groups.empty(), c.kept.empty());
        EXPECT_EQ(tagsOfGroups(exiftoolTags(n.out), groups),
                  tagsOfGroups(exiftoolTags(n.in), groups));
    }
}

}  // namespace

}  // namespace jpegnorm
