// Real writers' flawed EXIF layouts, each as a small file run through the
// tool: every tag that exiftool reads in the input's IFD0, Exif, GPS,
// Interoperability and IPTC groups reads back with the same value, the part
// that cannot be kept is named in one warning line, and exiftool finds
// nothing wrong with the output.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "checkers.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

constexpr std::uint16_t kAscii = 2;
constexpr std::uint16_t kByte = 1;
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
constexpr std::uint16_t kRational = 5;

// One directory entry. Its value is `data` (in place when it fits the 4-byte
// field, else behind the table), or the offset of the directory `pointsTo`,
// or `field` as it stands.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    Bytes data = {};
    std::string pointsTo = {};
    std::optional<std::uint32_t> field = std::nullopt;
};

// One directory, laid out where the list puts it: table, next-IFD offset
// (unless `omitNext`: the writer left it out and its data follows at once),
// then its out-of-line data.
struct Directory {
    std::string label;
    std::vector<Entry> entries;
    std::optional<std::uint32_t> next = 0;  // nullopt: no next-IFD offset written
};

std::size_t tableSize(const Directory& d) {
    return 2 + 12 * d.entries.size() + (d.next ? 4 : 0);
}

std::size_t dataSize(const Directory& d) {
    std::size_t size = 0;
    for (const Entry& e : d.entries) {
        if (e.data.size() > 4) {
            size += (e.data.size() + 1) / 2 * 2;  // TIFF 6.0: word boundaries
        }
    }
    return size;
}

// A TIFF structure with the directories in the given order from offset 8,
// IFD0 being the one labelled "IFD0".
Bytes assemble(std::uint8_t o, const std::vector<Directory>& directories) {
    std::map<std::string, std::uint32_t> at;
    std::uint32_t offset = 8;
    for (const Directory& d : directories) {
        at[d.label] = offset;
        offset += static_cast<std::uint32_t>(tableSize(d) + dataSize(d));
    }
    ByteBuilder b;
    b.text(o == 1 ? "MM" : "II").u16(42, o).u32(at.at("IFD0"), o);
    for (const Directory& d : directories) {
        std::uint32_t data = at[d.label] + static_cast<std::uint32_t>(tableSize(d));
        ByteBuilder tail;
        b.u16(static_cast<unsigned>(d.entries.size()), o);
        for (const Entry& e : d.entries) {
            b.u16(e.tag, o).u16(e.type, o).u32(e.count, o);
            if (e.field) {
                b.u32(*e.field, o);
            } else if (!e.pointsTo.empty()) {
                b.u32(at.at(e.pointsTo), o);
            } else if (e.data.size() <= 4) {
                Bytes field = e.data;
                field.resize(4, 0);
                b.bytes(field);
            } else {
                b.u32(data, o);
                Bytes padded = e.data;
                padded.resize((padded.size() + 1) / 2 * 2, 0);
                tail.bytes(padded);
                data += static_cast<std::uint32_t>(padded.size());
            }
        }
        if (d.next) {
            b.u32(*d.next, o);
        }
        b.bytes(tail);
    }
    return b;
}

Bytes asciiZ(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

Bytes rational(std::uint32_t n, std::uint32_t d, std::uint8_t o) {
    return ByteBuilder().u32(n, o).u32(d, o);
}

Bytes shortValue(unsigned v, std::uint8_t o) {
    return ByteBuilder().u16(v, o);
}

// IPTC IIM (IPTC-NAA 4.1): record 2 datasets, as Photoshop-era writers put
// them in IFD0 tag 0x83BB, typed LONG and padded to a multiple of four.
Bytes iptcRecords() {
    Bytes bytes = ByteBuilder()
                      .bytes({0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x04})  // 2:00 record version
                      .bytes({0x1C, 0x02, 0x05, 0x00, 0x07})
                      .text("Harbour")  // 2:05 object name
                      .bytes({0x1C, 0x02, 0x74, 0x00, 0x04})
                      .text("Anna");  // 2:116 copyright notice
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    return bytes;
}

// The directories of a camera file, to be reshaped by each case.
Directory ifd0(std::uint8_t o, std::vector<Entry> more = {}) {
    Directory d{"IFD0",
                {{0x010F, kAscii, 6, asciiZ("Canon")},
                 {0x0110, kAscii, 9, asciiZ("PowerCam")},
                 {0x0112, kShort, 1, shortValue(6, o)},
                 {0x8769, kLong, 1, {}, "Exif"},
                 {0x8825, kLong, 1, {}, "GPS"}}};
    d.entries.insert(d.entries.end(), more.begin(), more.end());
    return d;
}

Directory exifIfd(std::uint8_t o) {
    return {"Exif",
            {{0x829A, kRational, 1, rational(1, 250, o)},
             {0x9003, kAscii, 20, asciiZ("2024:05:06 07:08:09")},
             {0xA005, kLong, 1, {}, "Interop"}}};
}

Directory interopIfd() {
    return {"Interop", {{0x0001, kAscii, 4, asciiZ("R98")}}};
}

Directory gpsIfd() {
    return {"GPS", {{0x0000, kByte, 4, {2, 2, 0, 0}}, {0x0001, kAscii, 2, asciiZ("N")}}};
}

struct ShapeCase {
    const char* name;
    Bytes (*tiff)(std::uint8_t o);
    std::vector<std::string> kept;   // tags the output must hold, "Group:Name"
    std::vector<std::string> lines;  // the warnings, without "warning: <in file>: "
    // exiftool does not follow a pointer of count 0: what the tool finds
    // behind it is in the output only.
    bool moreThanExiftoolReads = false;
};

const ShapeCase kShapes[] = {
    {"IFD0 stored after its sub-IFDs, at the end of the segment",
     [](std::uint8_t o) {
         // An Exif IFD of a camera's size: its table is longer than what
         // follows IFD0's Exif pointer up to the segment's end.
         Directory exif = exifIfd(o);
         for (std::uint16_t tag = 0xA401; tag <= 0xA40C; ++tag) {
             exif.entries.push_back({tag, kShort, 1, shortValue(0, o)});
         }
         return assemble(o, {exif, interopIfd(), gpsIfd(), ifd0(o)});
     },
     {"IFD0:Make", "IFD0:Orientation", "ExifIFD:ExposureTime", "ExifIFD:DateTimeOriginal",
      "InteropIFD:InteropIndex", "GPS:GPSLatitudeRef"},
     {}},
    {"a directory whose last value overlaps its own next-IFD slot",
     [](std::uint8_t o) {
         Directory zero = ifd0(o);
         zero.next = std::nullopt;
         Directory exif = exifIfd(o);
         exif.next = std::nullopt;
         return assemble(o, {zero, exif, interopIfd(), gpsIfd()});
     },
     {"IFD0:Make", "IFD0:Model", "ExifIFD:ExposureTime", "ExifIFD:DateTimeOriginal",
      "InteropIFD:InteropIndex", "GPS:GPSVersionID"},
     {}},
    {"Interoperability and GPS pointers outside the segment",
     [](std::uint8_t o) {
         Directory zero = ifd0(o);
         zero.entries[4] = {0x8825, kLong, 1, {}, {}, 0x00FFFF00};
         Directory exif = exifIfd(o);
         exif.entries[2] = {0xA005, kLong, 1, {}, {}, 0x7FFFFFF0};
         return assemble(o, {zero, exif});
     },
     {"IFD0:Make", "ExifIFD:ExposureTime", "ExifIFD:DateTimeOriginal"},
     {"EXIF Exif entry 0xA005 left out: points outside the segment",
      "EXIF IFD0 entry 0x8825 left out: points outside the segment"}},
    {"garbage in the next-IFD link of the Exif and Interoperability IFDs",
     [](std::uint8_t o) {
         Directory exif = exifIfd(o);
         exif.next = 0xDEADBEEF;
         Directory interop = interopIfd();
         interop.next = 0x00000010;  // into the TIFF header
         return assemble(o, {ifd0(o), exif, interop, gpsIfd()});
     },
     {"IFD0:Make", "ExifIFD:ExposureTime", "InteropIFD:InteropIndex", "GPS:GPSLatitudeRef"},
     {}},
    {"an Interoperability pointer back to IFD0",
     [](std::uint8_t o) {
         Directory exif = exifIfd(o);
         exif.entries[2].pointsTo = "IFD0";
         return assemble(o, {ifd0(o), exif, gpsIfd()});
     },
     {"IFD0:Make", "ExifIFD:ExposureTime", "GPS:GPSLatitudeRef"},
     {"EXIF Exif entry 0xA005 left out: points into the IFD0 directory already read"}},
    {"a sub-IFD shared by two pointers",
     [](std::uint8_t o) {
         Directory zero = ifd0(o);
         zero.entries[4].pointsTo = "Exif";
         return assemble(o, {zero, exifIfd(o), interopIfd()});
     },
     {"IFD0:Make", "ExifIFD:ExposureTime", "InteropIFD:InteropIndex"},
     {"EXIF IFD0 entry 0x8825 left out: points into the Exif directory already read"}},
    {"entries of type 0 and of an unknown type",
     [](std::uint8_t o) {
         Directory exif = exifIfd(o);
         exif.entries.insert(exif.entries.begin() + 1, Entry{0x9201, 0, 4, {1, 2, 3, 4}});
         exif.entries.push_back({0xC000, 99, 2, {5, 6, 7, 8}});
         return assemble(o, {ifd0(o), exif, interopIfd(), gpsIfd()});
     },
     {"IFD0:Make", "ExifIFD:ExposureTime", "ExifIFD:DateTimeOriginal", "InteropIFD:InteropIndex"},
     {"EXIF Exif entry 0x9201 left out: unknown type 0",
      "EXIF Exif entry 0xC000 left out: unknown type 99"}},
    {"a null entry (tag 0, type 0, count 0) ending IFD0",
     [](std::uint8_t o) {
         return assemble(o, {ifd0(o, {{0x0000, 0, 0, {}}}), exifIfd(o), interopIfd(), gpsIfd()});
     },
     {"IFD0:Make", "IFD0:Model", "IFD0:Orientation", "ExifIFD:ExposureTime",
      "InteropIFD:InteropIndex", "GPS:GPSLatitudeRef"},
     {"EXIF IFD0 entry 0x0000 left out: unknown type 0"}},
    {"an entry of an unknown type with count 0",
     [](std::uint8_t o) {
         return assemble(o, {ifd0(o, {{0x0001, 99, 0, {}}}), exifIfd(o), interopIfd(), gpsIfd()});
     },
     {"IFD0:Make", "ExifIFD:ExposureTime"},
     {"EXIF IFD0 entry 0x0001 left out: unknown type 99"}},
    // exiftool names 0x0202 of IFD0 OtherImageLength.
    {"a thumbnail length without its offset in IFD0",
     [](std::uint8_t o) {
         return assemble(o, {ifd0(o, {{0x0202, kLong, 1, ByteBuilder().u32(5120, o)}}),
                             exifIfd(o), interopIfd(), gpsIfd()});
     },
     {"IFD0:Make", "IFD0:OtherImageLength", "ExifIFD:ExposureTime"},
     {}},
    {"IPTC data in IFD0 as an array of LONGs",
     [](std::uint8_t o) {
         const Bytes iptc = iptcRecords();
         return assemble(
             o, {ifd0(o, {{0x83BB, kLong, static_cast<std::uint32_t>(iptc.size() / 4), iptc}}),
                 exifIfd(o), interopIfd(), gpsIfd()});
     },
     // exiftool names IPTC data found inside the EXIF data "IPTC2".
     {"IFD0:Make", "IPTC2:ObjectName", "IPTC2:CopyrightNotice", "ExifIFD:ExposureTime"},
     {}},
    {"IPTC data in IFD0 as LONGs counted in bytes, running past the segment",
     [](std::uint8_t o) {
         const Bytes iptc = iptcRecords();
         return assemble(
             o, {exifIfd(o), interopIfd(), gpsIfd(),
                 ifd0(o, {{0x83BB, kLong, static_cast<std::uint32_t>(iptc.size()), iptc}})});
     },
     {"IFD0:Make", "ExifIFD:ExposureTime", "InteropIFD:InteropIndex", "GPS:GPSLatitudeRef"},
     {"EXIF IFD0 entry 0x83BB left out: value outside the segment"}},
    {"pointer entries with count 0",
     [](std::uint8_t o) {
         Directory zero = ifd0(o);
         zero.entries[3].count = 0;
         zero.entries[4].count = 0;
         return assemble(o, {zero, exifIfd(o), interopIfd(), gpsIfd()});
     },
     {"IFD0:Make", "ExifIFD:ExposureTime", "InteropIFD:InteropIndex", "GPS:GPSLatitudeRef"},
     {},
     true},
    {"SubIFDs in IFD0",
     [](std::uint8_t o) {
         Directory sub{"Sub",
                       {{0x00FE, kLong, 1, ByteBuilder().u32(1, o)},
                        {0x0100, kShort, 1, shortValue(160, o)},
                        {0x0101, kShort, 1, shortValue(120, o)}}};
         return assemble(o, {ifd0(o, {{0x014A, kLong, 1, {}, "Sub"}}), exifIfd(o), interopIfd(),
                             gpsIfd(), sub});
     },
     {"IFD0:Make", "ExifIFD:ExposureTime", "InteropIFD:InteropIndex", "GPS:GPSLatitudeRef"},
     {"EXIF IFD0 entry 0x014A left out: SubIFDs are not kept"}},
};

const std::vector<std::string> kKeptGroups = {"IFD0", "ExifIFD", "GPS", "InteropIFD", "IPTC2"};

// SOI, an XMP packet (dropped with Exif data beside it), the APP1 with `tiff`,
// then the tables, frame and scan of a small stream.
Bytes fileWith(const Bytes& tiff) {
    const Bytes frame = minimalFrameHeader();
    return ByteBuilder()
        .marker(0xD8)
        .segment(0xE1, ByteBuilder().text("http://ns.adobe.com/xap/1.0/").u8(0).text("<x/>"))
        .segment(0xE1, ByteBuilder().text("Exif").u8(0).u8(0).bytes(tiff))
        .bytes(Bytes(frame.begin() + 2, frame.end()));
}

std::vector<std::string> warningsOf(const std::vector<TagValue>& tags) {
    std::vector<std::string> lines;
    for (const TagValue& tag : tags) {
        if (tag.name == "Warning" || tag.name == "Error") {
            lines.push_back(tag.value);
        }
    }
    return lines;
}

bool haveExiftool() {
    if (!checkerPath("exiftool").empty()) {
        return true;
    }
    EXPECT_FALSE(inCi()) << "exiftool is missing in CI";
    return false;
}

TEST(ExifShapesTest, EachShapeKeepsWhatExiftoolReads) {
    if (!haveExiftool()) {
        GTEST_SKIP() << "exiftool not found: the shapes are not judged";
    }
    for (const ShapeCase& c : kShapes) {
        for (std::uint8_t order : {std::uint8_t{0}, std::uint8_t{1}}) {
            SCOPED_TRACE(std::string(c.name) + (order == 1 ? " MM" : " II"));
            TempDir dir;
            const std::string in = dir.file("in.jpg");
            const std::string out = dir.file("out.jpg");
            writeFile(in, fileWith(c.tiff(order)));
            const ProcessResult run = runProcess({toolPath("jpegnorm"), in, out});
            ASSERT_EQ(run.status, 0) << run.err;
            // The XMP packet is known by its identifier: no byte-order warning.
            std::string expected;
            for (const std::string& line : c.lines) {
                expected += "warning: " + in + ": " + line + "\n";
            }
            EXPECT_EQ(run.err, expected);

            const std::vector<TagValue> before = exiftoolTags(in);
            const std::vector<TagValue> after = exiftoolTags(out);
            ASSERT_FALSE(before.empty());
            const auto wanted = tagsOfGroups(before, kKeptGroups);
            const auto got = tagsOfGroups(after, kKeptGroups);
            for (const std::string& tag : c.kept) {
                EXPECT_TRUE(got.count(tag)) << tag << " is lost";
            }
            for (const auto& [tag, values] : wanted) {
                const auto found = got.find(tag);
                EXPECT_TRUE(found != got.end() && found->second == values) << tag << " changed";
            }
            if (!c.moreThanExiftoolReads) {
                EXPECT_EQ(got, wanted);
            }
            EXPECT_EQ(warningsOf(after), std::vector<std::string>{});
        }
    }
}

// Exif data whose IFD0 cannot be read stays byte for byte behind SOI; the
// rest of the file is normalised as usual and the run succeeds.
TEST(ExifShapesTest, ExifDataThatCannotBeReadIsKeptByteForByte) {
    const std::uint8_t o = 1;
    // IFD0 announces 40 entries; the segment ends after two of them.
    const Bytes tiff = ByteBuilder()
                           .text("MM")
                           .u16(42, o)
                           .u32(8, o)
                           .u16(40, o)
                           .u16(0x0112, o)
                           .u16(kShort, o)
                           .u32(1, o)
                           .u16(6, o)
                           .u16(0, o)
                           .u16(0x0131, o)
                           .u16(kAscii, o)
                           .u32(4, o)
                           .text("abc")
                           .u8(0);
    const Bytes app1 =
        ByteBuilder().segment(0xE1, ByteBuilder().text("Exif").u8(0).u8(0).bytes(tiff));
    const Bytes frame = minimalFrameHeader();
    const Bytes rest(frame.begin() + 2, frame.end());
    const Bytes input = ByteBuilder()
                            .marker(0xD8)
                            .segment(0xFE, {'c', 'o', 'm'})
                            .bytes(app1)
                            .segment(0xE1, ByteBuilder().text("http://ns.adobe.com/xap/1.0/").u8(0))
                            .bytes(rest);
    TempDir dir;
    const std::string in = dir.file("in.jpg");
    writeFile(in, input);
    const ProcessResult run = runProcess({toolPath("jpegnorm"), in, dir.file("out.jpg")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "warning: " + in +
                           ": EXIF data cannot be read (IFD0: directory runs past the end of "
                           "the segment): its APP1 segment is kept unchanged\n");
    EXPECT_EQ(readFile(dir.file("out.jpg")),
              ByteBuilder().marker(0xD8).bytes(app1).bytes(rest).build());
}

}  // namespace

}  // namespace jpegnorm
