// What belongs to the picture survives normalising, judged by exiftool through
// the real executable: MakerNotes read back tag for tag wherever the maker
// put them, ICC profiles and gain-map data stay, and the further images of a
// multi-picture file are found again through its MPF index.
#include <gtest/gtest.h>

#include <string>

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
Bytes multiPictureFile(const Bytes& primary, const Bytes& second, const Bytes& between,
                       bool mpfFirst) {
    // cjpeg writes SOI, JFIF APP0, then tables: the segments go in after APP0.
    const std::size_t afterApp0 = 2 + 2 + static_cast<std::size_t>(primary[4] << 8 | primary[5]);
    const Bytes exif = app1(canonAfterThumbnail());
    auto build = [&](std::uint32_t mpHeaderPosition, std::uint32_t total) {
        const Bytes mpf =
            mpfSegment(total, static_cast<std::uint32_t>(second.size()),
                       total + static_cast<std::uint32_t>(between.size()) - mpHeaderPosition);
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

}  // namespace

}  // namespace jpegnorm
