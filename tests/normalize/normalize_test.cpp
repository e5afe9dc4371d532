/*
 * Checks how normalising a JPEG's node tree drops, moves, sorts and merges its parts, and that the
 * picture still decodes to the same pixels. Small builders turn short lists of parts into a tree,
 * normalize edits that tree in place and returns a report, and both are flattened to strings for
 * comparison. Exif directories are built by hand and read back through their tags and values. The
 * last part works on whole 8 x 8 images: it parses them, inserts Exif data, normalises, writes the
 * result and compares what djpeg makes of both files. Since the tree is changed in place, whatever
 * a test needs from the input has to be taken before the call.
 */
#include "normalize/normalize.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "app/pipeline.h"
#include "checkers.h"
#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "exif/makernote.h"
#include "io/input_buffer.h"
#include "jpeg/frame_header.h"
#include "jpeg/markers.h"
#include "jpeg/scanner.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

constexpr std::uint16_t kMarkerApp2 = 0xFFE2;
// Stands for Exif data kept as its bytes (an UnparsedExifSegment).
constexpr std::uint16_t kUnparsedExif = 0x1FE1;

// ---- Trees by shape -------------------------------------------------------

// One top-level child: its code and body. kMarkerApp1 without a body stands
// for an EXIF segment with IFD0 (with a body, for an APP1 that is not Exif
// data, such as XMP), kMarkerSof0 for a 64 x 48 frame header, code 0 for raw
// bytes.
struct Part {
    std::uint16_t code;
    // The default lets a part be written as its code alone, such as {kMarkerEoi}. An empty body on
    // kMarkerApp1 has a meaning of its own, so a plain APP1 needs at least one byte here.
    Bytes body = {};
};

// The value is a single byte without a closing NUL. The reports rely on that: an entry made here
// and dropped by name counts one byte, as in "MakerNote:1:1".
std::unique_ptr<IfdEntry> asciiEntry(std::uint16_t tag, char value) {
    auto entry = std::make_unique<IfdEntry>(tag, kTypeAscii);
    entry->values = IfdValues(kTypeAscii);
    entry->values.append(static_cast<std::uint8_t>(value));
    return entry;
}

// The entries keep the order they are given in. Tests use this to build directories that are out
// of tag order and see whether they get sorted.
std::unique_ptr<Ifd> ifdOf(std::vector<std::unique_ptr<IfdEntry>> entries) {
    auto ifd = std::make_unique<Ifd>();
    for (auto& entry : entries) {
        ifd->addChild(std::move(entry));
    }
    return ifd;
}

// Its content is in child nodes and not in a body of its own, so describe shows it as a bare
// "APP1". A plain segment shows its size, as in "APP1:3", which tells the two apart in the
// expected strings.
std::unique_ptr<ExifSegment> exifWithIfd0() {
    auto exif = std::make_unique<ExifSegment>();
    std::vector<std::unique_ptr<IfdEntry>> entries;
    entries.push_back(asciiEntry(0x010F, 'M'));
    exif->addChild(ifdOf(std::move(entries)));
    return exif;
}

// The fields are set directly and no body bytes are added, so describe shows "SOF0" without a
// size. This is the form whose width and height the pixel dimensions are taken from.
std::unique_ptr<FrameHeader> frame(std::uint16_t width, std::uint16_t height) {
    auto header = std::make_unique<FrameHeader>();
    header->width = width;
    header->height = height;
    header->componentCount = 3;
    for (std::uint8_t i = 0; i < 3; ++i) {
        header->components[i].id = static_cast<std::uint8_t>(i + 1);
    }
    return header;
}

// The special forms are tested before the general one, because a plain node with the same code
// would carry the right marker but lack the type that the Exif and frame rules look for.
std::unique_ptr<Node> nodeOf(const Part& part) {
    if (part.code == kMarkerApp1 && part.body.empty()) {
        return exifWithIfd0();
    }
    // A body given with this code is ignored. The one test that needs a plain FF C0 segment builds
    // its node itself.
    if (part.code == kMarkerSof0) {
        return frame(64, 48);
    }
    // The code only selects this branch and is not handed to the node. The segment brings its own
    // code, so the expected string names it "APP1:4" for a body of four bytes.
    if (part.code == kUnparsedExif) {
        auto exif = std::make_unique<UnparsedExifSegment>();
        exif->appendData(part.body.data(), part.body.size());
        return exif;
    }
    auto node = std::make_unique<Node>(part.code);
    node->appendData(part.body.data(), part.body.size());
    return node;
}

// The root itself carries no marker. Its children are the file's segments and raw runs in file
// order, so a part's index in the list is also its child index before normalising.
std::unique_ptr<Node> treeOf(const std::vector<Part>& parts) {
    auto root = std::make_unique<Node>();
    for (const Part& part : parts) {
        root->addChild(nodeOf(part));
    }
    return root;
}

std::string nameOf(const Node& node) {
    switch (node.code) {
        case 0:
            return "raw";
        case kMarkerSoi:
            return "SOI";
        case kMarkerEoi:
            return "EOI";
        case kMarkerSof0:
            // Both forms have the same code, so the type decides the name. A segment kept as plain
            // bytes shows as "FFC0", and a test that expects "SOF0" fails if the frame header lost
            // its fields.
            return dynamic_cast<const FrameHeader*>(&node) ? "SOF0" : "FFC0";
        case kMarkerSof2:
            return "SOF2";
        case kMarkerDqt:
            return "DQT";
        case kMarkerDht:
            return "DHT";
        case kMarkerSos:
            return "SOS";
        case kMarkerDri:
            return "DRI";
        case kMarkerRst0:
            return "RST0";
        case kMarkerCom:
            return "COM";
        default:
            break;
    }
    // The sixteen application markers are consecutive, so the distance from APP0 is the number:
    // 0xFFE2 - 0xFFE0 gives "APP2".
    if (node.code >= kMarkerApp0 && node.code <= kMarkerApp15) {
        return "APP" + std::to_string(node.code - kMarkerApp0);
    }
    // Four hexadecimal digits and the closing NUL take five bytes, so a 16-bit code fits the
    // buffer.
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", node.code);
    return hex;
}

// "SOI APP1 DQT:130 SOF0": the root's children by name, with body sizes.
std::string describe(Node& root) {
    std::string out;
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        // Each slot is dereferenced without a check, so a tree with an empty slot must be
        // normalised before it is described.
        const Node& node = *root.childAt(i);
        if (i > 0) {
            out += ' ';
        }
        out += nameOf(node);
        // A size of zero is left out. An empty segment and one whose content is in fields or
        // children therefore look the same here.
        if (node.size() > 0) {
            out.append(":").append(std::to_string(node.size()));
        }
    }
    return out;
}

// One identifier byte and 64 steps make 65 bytes. Two tables merged into one segment show as
// "DQT:130", which is how the shapes tell a merge from a dropped table.
Bytes quant(std::uint8_t tq) {
    return ByteBuilder().u8(tq).fill(64, 1);
}
// One byte for class and identifier, sixteen code-length counts and one value make 18 bytes, so
// four merged tables show as "DHT:72". The counts give a single code of length 1.
Bytes huffman(std::uint8_t tcTh) {
    return ByteBuilder().u8(tcTh).u8(1).fill(15, 0).u8(0);
}
const Bytes kScan = {1, 1, 0x00, 0, 63, 0};
// None of these bytes is 0xFF, so the run cannot be mistaken for fill bytes, which follow the fate
// of the marker behind them.
const Bytes kData = {0x12, 0x34, 0x56};

// ICC.1 B.4: chunk `number` of `count`, one byte of profile.
Bytes iccBody(std::uint8_t number, std::uint8_t count) {
    // The identifier with its NUL takes 12 bytes, the two numbers 2 and the profile 1, hence
    // "APP2:15". The profile byte repeats the chunk number, so no two chunks of a profile are
    // alike and their order can be checked by content.
    return ByteBuilder().text("ICC_PROFILE").u8(0).u8(number).u8(count).u8(number);
}
// CIPA DC-007 5.2: the identifier and a big-endian MP header without an IFD.
const Bytes kMpfBody = ByteBuilder().text("MPF").u8(0).text("MM").u16be(42).u32be(0);
// The 27 characters and two zero bytes make the "APP2:29" of the expected shape. The identifier is
// what sets this segment apart from an unknown APP2, which goes when it stands before the Exif
// data.
const Bytes kGainMapBody = ByteBuilder().text("urn:iso:std:iso:ts:21496:-1").u8(0).u8(0);
const Bytes kJfxxBody = ByteBuilder().text("JFXX").u8(0).u8(0x10);
const Bytes kHdrXmpBody = ByteBuilder()
                              .text("http://ns.adobe.com/xap/1.0/")
                              .u8(0)
                              .text(
                                  "<rdf:Description xmlns:hdrgm="
                                  "'http://ns.adobe.com/hdr-gain-map/1.0/'/>");

// Used by two tests: `expected` holds the text of describe in the one and of reportOf in the
// other.
struct ShapeCase {
    const char* name;
    std::vector<Part> in;
    std::string expected;
};

// The cases turn on where the Exif APP1 stands. Without one the tree stays as it is. With one, it
// moves directly behind SOI; metadata and stray bytes in front of it go, while tables, frame and
// scans stay. Behind it, unknown APP2 segments, comments and stray bytes stay, but further APP1,
// APP13 and APP14 go unless they belong to the picture, as a gain map's XMP does.
TEST(NormalizeTest, GivesEachShapeOfTreeItsNormalisedShape) {
    // Two results worth tracing. Tables after a scan: DHT 0x01 joins the first DHT (18 + 18 = 36),
    // while the second 0x00 redefines a table in use and stays behind the scan as "DHT:18". Fill
    // bytes: the 0xFF before APP13 goes with it, {7} and {0xFF, 0xFF} before the first DQT join to
    // "raw:3", and the 0xFF before the second DQT goes because that DQT merges into the first.
    const ShapeCase cases[] = {
        {"without APP1 nothing changes",
         {{kMarkerSoi},
          {kMarkerApp0, {1}},
          {kMarkerDqt, quant(0)},
          {kMarkerDqt, quant(1)},
          {kMarkerSof0},
          {kMarkerApp13, {1}},
          {kMarkerApp14, {1}},
          {kMarkerDht, huffman(0x00)},
          {kMarkerDht, huffman(0x10)},
          {kMarkerSos, kScan},
          {0, kData},
          {kMarkerEoi}},
         "SOI APP0:1 DQT:65 DQT:65 SOF0 APP13:1 APP14:1 DHT:18 DHT:18 SOS:6 raw:3 EOI"},
        {"camera layout",
         {{kMarkerSoi},
          {kMarkerApp0, {1}},
          {kMarkerApp1},
          {kMarkerDqt, quant(0)},
          {kMarkerDqt, quant(1)},
          {kMarkerSof0},
          {kMarkerDht, huffman(0x00)},
          {kMarkerDht, huffman(0x10)},
          {kMarkerDht, huffman(0x01)},
          {kMarkerDht, huffman(0x11)},
          {kMarkerSos, kScan},
          {0, kData},
          {kMarkerEoi}},
         "SOI APP1 DQT:130 SOF0 DHT:72 SOS:6 raw:3 EOI"},
        {"before APP1 only metadata and stray bytes go",
         {{kMarkerSoi},
          {kMarkerApp0, {1}},
          {kMarkerCom, {1}},
          {0, {7, 7}},
          {kMarkerDqt, quant(0)},
          {kMarkerDri, {0, 4}},
          {kMarkerSof0},
          {kMarkerApp2, {1}},
          {kMarkerDht, huffman(0x00)},
          {kMarkerApp1},
          {kMarkerSos, kScan},
          {0, kData},
          {kMarkerEoi}},
         "SOI APP1 DQT:65 DRI:2 SOF0 DHT:18 SOS:6 raw:3 EOI"},
        {"APP1 after the scan moves up, the scan stays whole",
         {{kMarkerSoi},
          {kMarkerDqt, quant(0)},
          {kMarkerSof2, {8}},
          {kMarkerDht, huffman(0x00)},
          {kMarkerSos, kScan},
          {0, kData},
          {kMarkerRst0},
          {0, kData},
          {kMarkerCom, {1}},
          {kMarkerApp1},
          {kMarkerEoi}},
         "SOI APP1 DQT:65 SOF2:1 DHT:18 SOS:6 raw:3 RST0 raw:3 EOI"},
        {"after APP1 further APP1, APP13 and APP14 go",
         {{kMarkerSoi},
          {kMarkerApp1},
          {kMarkerApp2, {1}},
          {kMarkerCom, {1}},
          {kMarkerApp1},
          {0, {7}},
          {kMarkerApp13, {1}},
          {kMarkerApp14, {1}},
          {kMarkerSof0},
          {kMarkerEoi}},
         "SOI APP1 APP2:1 COM:1 raw:1 SOF0 EOI"},
        {"stray bytes a dropped segment separated become one run, as written",
         {{kMarkerSoi},
          {kMarkerApp1},
          {kMarkerApp0, {1}},
          {0, {7}},
          {kMarkerApp1},
          {0, {8, 8}},
          {kMarkerApp13, {1}},
          {0, {9}},
          {kMarkerDqt, quant(0)},
          {kMarkerSof0},
          {kMarkerEoi}},
         "SOI APP1 APP0:1 raw:4 DQT:65 SOF0 EOI"},
        {"tables after the scan merge unless they redefine",
         {{kMarkerSoi},
          {kMarkerApp1},
          {kMarkerDqt, quant(0)},
          {kMarkerSof0},
          {kMarkerDht, huffman(0x00)},
          {kMarkerSos, kScan},
          {0, kData},
          {kMarkerDht, huffman(0x00)},
          {kMarkerDht, huffman(0x01)},
          {kMarkerDqt, quant(0)},
          {kMarkerDqt, quant(1)},
          {kMarkerSos, kScan},
          {0, kData},
          {kMarkerEoi}},
         "SOI APP1 DQT:130 SOF0 DHT:36 SOS:6 raw:3 DHT:18 DQT:65 SOS:6 raw:3 EOI"},
        // Fill bytes (a raw run of 0xFF only) share the fate of the marker
        // after them: left before stray bytes they would make a marker.
        {"fill bytes stay and go with the marker they precede",
         {{kMarkerSoi},
          {kMarkerApp1},
          {0, {0xFF}},
          {kMarkerApp13, {1}},
          {0, {7}},
          {0, {0xFF, 0xFF}},
          {kMarkerDqt, quant(0)},
          {0, {0xFF}},
          {kMarkerDqt, quant(1)},
          {0, {7}},
          {0, {0xFF}},
          {kMarkerSof0},
          {0, {0xFF}},
          {kMarkerDht, huffman(0x00)},
          {0, {0xFF}},
          {kMarkerSos, kScan},
          {0, kData},
          {kMarkerEoi}},
         "SOI APP1 raw:3 DQT:130 raw:2 SOF0 raw:1 DHT:18 raw:1 SOS:6 raw:3 EOI"},
        {"fill bytes of a merged segment go before stray bytes are joined",
         {{kMarkerSoi},
          {kMarkerApp1},
          {kMarkerSof0},
          {kMarkerDht, huffman(0x00)},
          {0, {7}},
          {0, {0xFF}},
          {kMarkerDht, huffman(0x10)},
          {0, {9}},
          {kMarkerSos, kScan},
          {0, kData},
          {kMarkerEoi}},
         "SOI APP1 SOF0 DHT:36 raw:2 SOS:6 raw:3 EOI"},
        {"before APP1 fill bytes go with metadata and APP1, stay with tables",
         {{kMarkerSoi},
          {0, {0xFF}},
          {kMarkerDqt, quant(0)},
          {0, {0xFF}},
          {kMarkerApp0, {1}},
          {0, {0xFF, 0xFF}},
          {kMarkerApp1},
          {0, {0xFF}},
          {kMarkerSof0},
          {kMarkerEoi}},
         "SOI APP1 raw:1 DQT:65 raw:1 SOF0 EOI"},
        {"fill bytes before ICC chunks that move up go, as stray bytes there do",
         {{kMarkerSoi},
          {0, {0xFF}},
          {kMarkerApp2, iccBody(2, 2)},
          {0, {0xFF}},
          {kMarkerApp2, iccBody(1, 2)},
          {kMarkerApp1},
          {kMarkerSof0},
          {kMarkerEoi}},
         "SOI APP1 APP2:15 APP2:15 SOF0 EOI"},
        {"without Exif data an XMP APP1 and everything else stay",
         {{kMarkerSoi},
          {kMarkerApp0, {1}},
          {kMarkerApp1, {7, 7, 7}},
          {kMarkerDqt, quant(0)},
          {kMarkerDqt, quant(1)},
          {kMarkerSof0},
          {kMarkerApp1, {8}},
          {kMarkerApp13, {1}},
          {kMarkerEoi}},
         "SOI APP0:1 APP1:3 DQT:65 DQT:65 SOF0 APP1:1 APP13:1 EOI"},
        {"an XMP APP1 before the Exif data goes and the Exif data leads",
         {{kMarkerSoi},
          {kMarkerApp1, {7, 7, 7}},
          {kMarkerDqt, quant(0)},
          {kMarkerApp1},
          {kMarkerApp1, {8}},
          {kMarkerSof0},
          {kMarkerEoi}},
         "SOI APP1 DQT:65 SOF0 EOI"},
        {"Exif data that cannot be read leads as it stands, other APP1 go",
         {{kMarkerSoi},
          {kMarkerApp0, {1}},
          {kMarkerDqt, quant(0)},
          {kUnparsedExif, {1, 2, 3, 4}},
          {kMarkerApp1, {8}},
          {kMarkerApp1},
          {kMarkerSof0},
          {kMarkerEoi}},
         "SOI APP1:4 DQT:65 SOF0 EOI"},
        {"ICC chunks before the Exif data move behind it in chunk order, others stay",
         {{kMarkerSoi},
          {kMarkerApp2, iccBody(2, 3)},
          {kMarkerApp0, {1}},
          {kMarkerApp2, iccBody(1, 3)},
          {kMarkerApp1},
          {kMarkerApp2, iccBody(3, 3)},
          {kMarkerSof0},
          {kMarkerEoi}},
         "SOI APP1 APP2:15 APP2:15 APP2:15 SOF0 EOI"},
        {"MPF, gain-map metadata and hdrgm XMP stay wherever they stand",
         {{kMarkerSoi},
          {kMarkerApp2, kGainMapBody},
          {kMarkerApp1},
          {kMarkerApp2, kMpfBody},
          {kMarkerApp1, kHdrXmpBody},
          {kMarkerApp2, {1}},
          {kMarkerSof0},
          {kMarkerEoi}},
         "SOI APP1 APP2:29 APP2:12 APP1:99 APP2:1 SOF0 EOI"},
        {"a JFXX thumbnail goes wherever it stands",
         {{kMarkerSoi},
          {kMarkerApp1},
          {kMarkerApp0, kJfxxBody},
          {kMarkerApp0, {1}},
          {kMarkerSof0},
          {kMarkerEoi}},
         "SOI APP1 APP0:1 SOF0 EOI"},
        {"the bytes after EOI stay behind it",
         {{kMarkerSoi},
          {kMarkerApp1},
          {kMarkerSof0},
          {kMarkerSos, kScan},
          {0, kData},
          {kMarkerEoi},
          {0, {0xFF, 0xD8, 0xFF, 0xD9}}},
         "SOI APP1 SOF0 SOS:6 raw:3 EOI raw:4"},
    };
    for (const ShapeCase& c : cases) {
        std::unique_ptr<Node> root = treeOf(c.in);
        // The report is not looked at here; a test of its own further down covers it.
        normalize(*root);
        EXPECT_EQ(describe(*root), c.expected) << c.name;
    }
}

// The ICC chunks come out in chunk order, whatever order they stood in.
TEST(NormalizeTest, IccChunksFollowTheExifDataInChunkOrder) {
    // The chunks stand as 3, 1, 2, an order that neither keeping nor reversing the input would
    // turn into 1, 2, 3.
    std::unique_ptr<Node> root = treeOf({{kMarkerSoi},
                                         {kMarkerApp2, iccBody(3, 3)},
                                         {kMarkerApp2, iccBody(1, 3)},
                                         {kMarkerApp2, iccBody(2, 3)},
                                         {kMarkerApp1},
                                         {kMarkerEoi}});
    normalize(*root);
    // Stops the test if a chunk is missing, since the loop below would otherwise read past the
    // last child.
    ASSERT_EQ(root->childCount(), 6u);
    for (std::uint8_t number = 1; number <= 3; ++number) {
        // SOI is child 0 and the Exif segment child 1, so chunk 1 is expected at index 2.
        const Node& chunk = *root->childAt(1 + number);
        EXPECT_EQ(Bytes(chunk.data(), chunk.data() + chunk.size()), iccBody(number, 3));
    }
}

TEST(NormalizeTest, PassesOverEmptySlots) {
    std::unique_ptr<Node> root = treeOf({{kMarkerSoi}, {kMarkerApp1}, {kMarkerEoi}});
    // An empty slot is put between SOI and APP1. It must not be taken for a segment when the pass
    // looks for the Exif data, and it has to be gone from the result.
    root->children().insert(root->children().begin() + 1, nullptr);
    normalize(*root);
    EXPECT_EQ(describe(*root), "SOI APP1 EOI");
}

// "APP0:1:7 bytes:2:3": each kind the report names, with count and bytes.
std::string reportOf(const NormalizeReport& report) {
    std::string out;
    // The kinds are written in the order the report holds them, without sorting, so a comparison
    // of the string checks that order too.
    for (const DroppedKind& d : report.dropped) {
        out += (out.empty() ? "" : " ") + d.kind + ":" + std::to_string(d.count) + ":" +
               std::to_string(d.bytes);
    }
    return out;
}

// A segment takes its marker and length field (4 bytes) besides its body;
// stray and fill bytes take what they hold.
TEST(NormalizeTest, ReportsWhatEachRuleLeftOutInTheInputsOrder) {
    const Bytes seven(7, 'x');
    // In the second case the APP0 bodies of 7 and 2 bytes count (4 + 7) + (4 + 2) = 17, hence
    // "APP0:2:17". Kinds are listed by their first occurrence, and the comment behind the Exif
    // data is kept, so COM counts one. In the third, stray and fill bytes share the kind "bytes":
    // 3 + 2 = 5 in two runs.
    const ShapeCase cases[] = {
        {"nothing goes from a tree without Exif data",
         {{kMarkerSoi}, {kMarkerApp0, {1}}, {kMarkerCom, {1}}, {kMarkerSof0}, {kMarkerEoi}},
         ""},
        {"metadata before and after the Exif APP1, counted by kind",
         {{kMarkerSoi},
          {kMarkerApp0, seven},
          {kMarkerCom, {1}},
          {kMarkerApp0, {1, 2}},
          {kMarkerApp1},
          {kMarkerApp13, {1, 2, 3}},
          {kMarkerApp1, {'x'}},  // a second APP1 (XMP, say)
          {kMarkerApp14, {1}},
          {kMarkerSof0},
          {kMarkerCom, {1}},
          {kMarkerEoi}},
         "APP0:2:17 COM:1:5 APP13:1:7 APP1:1:5 APP14:1:5"},
        {"stray bytes before the Exif APP1 and fill bytes of what goes",
         {{kMarkerSoi},
          {0, {1, 2, 3}},
          {kMarkerApp1},
          {0, {0xFF, 0xFF}},
          {kMarkerApp13, {1}},
          {kMarkerSof0},
          {kMarkerEoi}},
         "bytes:2:5 APP13:1:5"},
        // The merge runs after the walk; its fill bytes still come first.
        {"fill bytes of a merged table, in their place in the input",
         {{kMarkerSoi},
          {kMarkerApp1},
          {kMarkerDqt, quant(0)},
          {0, {0xFF, 0xFF}},
          {kMarkerDqt, quant(1)},
          {kMarkerSof0},
          {kMarkerCom, {1}},
          {kMarkerApp13, {1}},
          {kMarkerEoi}},
         "bytes:1:2 APP13:1:5"},
        // Runs joined are written as they were: nothing of them goes.
        {"stray runs a dropped segment separated are joined, not dropped",
         {{kMarkerSoi},
          {kMarkerApp1},
          {0, {8, 8}},
          {kMarkerApp13, {1}},
          {0, {9}},
          {kMarkerSof0},
          {kMarkerEoi}},
         "APP13:1:5"},
        {"a JFXX thumbnail goes as APP0",
         {{kMarkerSoi}, {kMarkerApp1}, {kMarkerApp0, kJfxxBody}, {kMarkerSof0}, {kMarkerEoi}},
         "APP0:1:10"},
        {"picture segments and tables are not reported",
         {{kMarkerSoi},
          {kMarkerApp2, iccBody(1, 1)},
          {kMarkerApp1},
          {kMarkerApp2, kMpfBody},
          {kMarkerDht, huffman(0x00)},
          {kMarkerDht, huffman(0x10)},
          {kMarkerSof0},
          {kMarkerEoi}},
         ""},
    };
    for (const ShapeCase& c : cases) {
        std::unique_ptr<Node> root = treeOf(c.in);
        // This call has already changed the tree, so the second one below runs on normalised
        // input. An entry in its report would mean that the pass does not reach its final form in
        // one go.
        EXPECT_EQ(reportOf(normalize(*root)), c.expected) << c.name;
        // Normalised, the tree has nothing left to drop.
        EXPECT_EQ(reportOf(normalize(*root)), "") << c.name;
    }
}

// ---- Kinds the caller keeps -------------------------------------------------

const Bytes kXmpBody = ByteBuilder().text("http://ns.adobe.com/xap/1.0/").u8(0).text("<x/>");
// XMP Part 3 1.1.3.1: identifier, GUID, full length, offset, then the portion.
const Bytes kExtendedXmpBody = ByteBuilder()
                                   .text("http://ns.adobe.com/xmp/extension/")
                                   .u8(0)
                                   .text("0123456789ABCDEF0123456789ABCDEF")
                                   .u32be(1)
                                   .u32be(0)
                                   .text("y");
const Bytes kJfifBody =
    ByteBuilder().text("JFIF").u8(0).u8(1).u8(2).u8(0).u16be(1).u16be(1).u16be(0);

// Each kind the rules drop, before and after the Exif APP1, with a second
// Exif APP1 (never kept) and a comment behind the Exif data (always kept).
std::vector<Part> everyDroppedKind() {
    // Fifteen parts, without stray runs to join or tables to merge. Under the default options
    // eight of them go and seven stay, and the test below depends on that sum.
    return {{kMarkerSoi},
            {kMarkerApp0, kJfifBody},         // APP0:14
            {kMarkerCom, {1, 2}},             // COM:2
            {kMarkerApp1, kXmpBody},          // APP1:33
            {kMarkerApp2, iccBody(1, 1)},     // APP2:15, part of the picture
            {kMarkerApp1},                    // the Exif data
            {kMarkerApp1, kExtendedXmpBody},  // APP1:76
            {kMarkerApp13, {1, 2, 3}},
            {kMarkerApp0 + 3, {1, 2, 3, 4}},  // kept behind the Exif data anyway
            {kMarkerApp14, {1}},              // not an Adobe segment
            {kMarkerApp0, kJfxxBody},         // APP0:6
            {kMarkerApp1},                    // a second Exif APP1
            {kMarkerSof0},
            {kMarkerCom, {9}},
            {kMarkerEoi}};
}

TEST(NormalizeTest, KeepsTheKindsTheCallerChoseBehindTheExifData) {
    struct Case {
        const char* name;
        Options options;
        const char* expected;
    };
    // Takes a pointer to a member of Options and sets that one flag, so a case shows what a single
    // choice keeps while the others stay at their defaults.
    const auto with = [](bool Options::*kind) {
        Options options;
        options.*kind = true;
        return options;
    };
    Options every;
    every.keepXmp = every.keepIptc = every.keepComment = every.keepThumbnail = every.keepApp = true;
    // Kept segments that stood before the Exif data move behind it and behind the ICC profile, in
    // their input order. The two APP0 segments obey different options: the JFXX one follows
    // keepThumbnail and the JFIF one keepApp. Even with every kind kept the second Exif APP1 goes,
    // which leaves 14 of the 15 parts.
    const Case cases[] = {
        {"by default", {}, "SOI APP1 APP2:15 APP3:4 SOF0 COM:1 EOI"},
        {"xmp, with its extension", with(&Options::keepXmp),
         "SOI APP1 APP2:15 APP1:33 APP1:76 APP3:4 SOF0 COM:1 EOI"},
        {"iptc", with(&Options::keepIptc), "SOI APP1 APP2:15 APP13:3 APP3:4 SOF0 COM:1 EOI"},
        {"comments", with(&Options::keepComment), "SOI APP1 APP2:15 COM:2 APP3:4 SOF0 COM:1 EOI"},
        {"thumbnail: the JFXX one", with(&Options::keepThumbnail),
         "SOI APP1 APP2:15 APP3:4 APP0:6 SOF0 COM:1 EOI"},
        {"other application segments", with(&Options::keepApp),
         "SOI APP1 APP2:15 APP0:14 APP3:4 APP14:1 SOF0 COM:1 EOI"},
        {"every kind, in the input's order behind the profile", every,
         "SOI APP1 APP2:15 APP0:14 COM:2 APP1:33 APP1:76 APP13:3 APP3:4 APP14:1 APP0:6 SOF0 "
         "COM:1 EOI"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Node> root = treeOf(everyDroppedKind());
        const NormalizeReport report = normalize(*root, c.options);
        EXPECT_EQ(describe(*root), c.expected) << c.name;
        // The report names what went, and only that.
        std::size_t segments = 0;
        for (const DroppedKind& d : report.dropped) {
            segments += d.count;
        }
        // By default 8 dropped and 7 left make 15. A segment that vanished without being reported,
        // or was reported but still stands in the tree, breaks the sum.
        EXPECT_EQ(segments + root->childCount(), everyDroppedKind().size()) << c.name;
        // The kept form is normal for the same choice.
        const std::string once = describe(*root);
        // The same options have to be passed again, since with the defaults this call would drop
        // the segments just kept, such as the XMP.
        EXPECT_EQ(reportOf(normalize(*root, c.options)), "") << c.name;
        EXPECT_EQ(describe(*root), once) << c.name;
    }
}

// ---- The EXIF segment -----------------------------------------------------

std::vector<std::uint16_t> tagsOf(Node& ifd) {
    // The cast is unchecked, so the node must be a directory whose children are entries. An Exif
    // segment does not qualify, as its children are directories and gap nodes.
    std::vector<std::uint16_t> tags;
    for (std::size_t i = 0; i < ifd.childCount(); ++i) {
        tags.push_back(static_cast<IfdEntry*>(ifd.childAt(i))->tag);
    }
    return tags;
}

// The directory hangs below the entry as its child and the entry gets no offset value. Code that
// follows a pointer entry therefore reads childAt(0).
std::unique_ptr<IfdEntry> pointerTo(std::uint16_t tag, std::unique_ptr<Ifd> ifd) {
    auto entry = std::make_unique<IfdEntry>(tag, kTypeLong);
    entry->addChild(std::move(ifd));
    return entry;
}

// The type is set on the entry and again on its value list. The tests for pixel dimensions read
// both, because a change from SHORT to LONG has to reach both.
std::unique_ptr<IfdEntry> shortEntry(std::uint16_t tag, std::uint16_t value) {
    auto entry = std::make_unique<IfdEntry>(tag, kTypeShort);
    entry->values = IfdValues(kTypeShort);
    entry->values.append(value);
    return entry;
}

std::unique_ptr<IfdEntry> longEntry(std::uint16_t tag, std::uint32_t value) {
    auto entry = std::make_unique<IfdEntry>(tag, kTypeLong);
    entry->values = IfdValues(kTypeLong);
    entry->values.append(value);
    return entry;
}

// IFD0 read in the order 0x8769, 0x010F, 0x0112, with an Exif sub-IFD whose
// entries stand out of order: 0xA003 (LONG 480), 0x9000, 0xA002 (SHORT 640).
std::unique_ptr<Ifd> cameraIfd0() {
    // The two dimension entries start with different types and with values that match no frame in
    // these tests. An untouched entry therefore reads "3:640" or "4:480" and cannot be taken for
    // an updated one.
    std::vector<std::unique_ptr<IfdEntry>> exifEntries;
    exifEntries.push_back(longEntry(kTagPixelYDimension, 480));
    exifEntries.push_back(asciiEntry(0x9000, '2'));
    exifEntries.push_back(shortEntry(kTagPixelXDimension, 640));
    std::vector<std::unique_ptr<IfdEntry>> entries;
    entries.push_back(pointerTo(kTagExifIfdPointer, ifdOf(std::move(exifEntries))));
    entries.push_back(asciiEntry(0x010F, 'M'));
    entries.push_back(shortEntry(0x0112, 1));
    return ifdOf(std::move(entries));
}

Ifd& exifIfdOf(Node& ifd0) {
    // Index 2 is right only once IFD0 is sorted, when the pointer follows 0x010F and 0x0112. In
    // the directory as cameraIfd0 builds it the pointer comes first, so this must be called after
    // normalize.
    Node* pointer = ifd0.childAt(2);
    return *static_cast<Ifd*>(pointer->childAt(0));
}

// The type and the values of a pixel-dimension entry, as "4:1024".
std::string dimension(Ifd& exifIfd, std::uint16_t tag) {
    // The first entry with the tag decides, and "none" stands for a missing one. The number before
    // the colon is the entry's type, 3 for SHORT and 4 for LONG.
    for (std::size_t i = 0; i < exifIfd.childCount(); ++i) {
        auto& entry = static_cast<IfdEntry&>(*exifIfd.childAt(i));
        if (entry.tag != tag) {
            continue;
        }
        std::string out = std::to_string(entry.type);
        // The value list has a type of its own. Values that are neither SHORT nor LONG are left
        // out of the string, so such an entry would show its type alone.
        const std::uint16_t type = entry.values.type();
        for (std::size_t v = 0; v < entry.values.size(); ++v) {
            if (type == kTypeLong || type == kTypeShort) {
                out.append(":").append(std::to_string(entry.values.bitsAt(v)));
            }
        }
        return out;
    }
    return "none";
}

TEST(NormalizeTest, KeepsIfd0AloneBehindAGapNodeSortedWithTheFramesSize) {
    // The segment gets three children: a gap node, IFD0 and IFD1. IFD0 is not the first child, so
    // it has to be found by being a directory and not by its index.
    auto exif = std::make_unique<ExifSegment>();
    auto gap = std::make_unique<Node>();
    const Bytes gapBytes = {0, 0, 0, 0};
    gap->appendData(gapBytes.data(), gapBytes.size());
    exif->addChild(std::move(gap));
    exif->addChild(cameraIfd0());
    std::vector<std::unique_ptr<IfdEntry>> thumbnail;
    thumbnail.push_back(longEntry(kTagJpegInterchangeFormat, 0));
    exif->addChild(ifdOf(std::move(thumbnail)));  // IFD1
    Node root;
    root.addChild(std::make_unique<Node>(kMarkerSoi));
    root.addChild(std::move(exif));
    root.addChild(frame(1024, 768));

    normalize(root);

    Node& app1 = *root.childAt(1);
    // Both the gap node and IFD1 are gone. This is asserted first because the lines below take
    // child 0 to be IFD0.
    ASSERT_EQ(app1.childCount(), 1u);
    Node& ifd0 = *app1.childAt(0);
    ASSERT_EQ(ifd0.code, kIfdCode);
    EXPECT_EQ(tagsOf(ifd0), (std::vector<std::uint16_t>{0x010F, 0x0112, kTagExifIfdPointer}));
    Ifd& exifIfd = exifIfdOf(ifd0);
    // Only IFD0 is sorted; the entries of the sub-IFD keep their order.
    EXPECT_EQ(tagsOf(exifIfd),
              (std::vector<std::uint16_t>{kTagPixelYDimension, 0x9000, kTagPixelXDimension}));
    // The entry held SHORT 640 and now holds LONG 1024, so the type was changed along with the
    // value. The height was LONG before and only its value changes.
    EXPECT_EQ(dimension(exifIfd, kTagPixelXDimension), "4:1024");
    EXPECT_EQ(dimension(exifIfd, kTagPixelYDimension), "4:768");
}

// IFD1 with a thumbnail of `thumbnail` bytes, carried by its
// JPEGInterchangeFormat entry.
std::unique_ptr<Ifd> ifd1With(std::size_t thumbnail) {
    // The thumbnail's bytes are the data of the format entry itself, so they go or stay with that
    // entry. They have to be appended before the length entry is added, because back() would then
    // name the wrong one.
    std::vector<std::unique_ptr<IfdEntry>> entries;
    entries.push_back(longEntry(kTagJpegInterchangeFormat, 0));
    const Bytes bytes(thumbnail, 0xAB);
    entries.back()->appendData(bytes.data(), bytes.size());
    entries.push_back(
        longEntry(kTagJpegInterchangeFormatLength, static_cast<std::uint32_t>(thumbnail)));
    return ifdOf(std::move(entries));
}

TEST(NormalizeTest, ReportsTheDirectoriesAndThumbnailsThatGo) {
    struct Case {
        const char* name;
        std::size_t furtherDirectories;
        bool withGps;
        bool dropGps;
        std::size_t thumbnailBytes;  // expected
    };
    // thumbnailBytes sums over all directories that go, so two of them with 12 bytes each give 24.
    // A dropped GPS directory adds nothing to it.
    const Case cases[] = {
        {"IFD1 with its thumbnail", 1, false, false, 12},
        {"two directories behind IFD0", 2, false, false, 24},
        {"GPS kept by default", 0, true, false, 0},
        {"GPS dropped when asked", 1, true, true, 12},
        {"GPS asked for, none there", 0, false, true, 0},
    };
    for (const Case& c : cases) {
        auto exif = std::make_unique<ExifSegment>();
        std::unique_ptr<Ifd> ifd0 = cameraIfd0();
        if (c.withGps) {
            std::vector<std::unique_ptr<IfdEntry>> gps;
            gps.push_back(shortEntry(0x0000, 2));  // GPSVersionID, say
            ifd0->addChild(pointerTo(kTagGpsIfdPointer, ifdOf(std::move(gps))));
        }
        std::int64_t gpsBytes = 0;
        if (c.withGps) {
            // The pointer entry was added last, so it is the last child. Its length is taken now
            // because ifd0 is moved into the segment next, and normalize removes the entry when
            // GPS is to go.
            gpsBytes = ifd0->childAt(ifd0->childCount() - 1)->length();
        }
        exif->addChild(std::move(ifd0));
        std::string expected;
        std::int64_t directoryBytes = 0;
        for (std::size_t i = 0; i < c.furtherDirectories; ++i) {
            std::unique_ptr<Ifd> further = ifd1With(12);
            // Measured before the move, which leaves `further` empty.
            directoryBytes += further->length();
            exif->addChild(std::move(further));
        }
        // All directories behind IFD0 are reported under the one name "IFD1". Two of them give a
        // count of 2 and the sum of their lengths.
        if (c.furtherDirectories > 0) {
            expected = "IFD1:" + std::to_string(c.furtherDirectories) + ":" +
                       std::to_string(directoryBytes);
        }
        if (c.withGps && c.dropGps) {
            if (!expected.empty()) {
                expected += ' ';
            }
            expected += "GPS:1:" + std::to_string(gpsBytes);
        }
        Node root;
        root.addChild(std::make_unique<Node>(kMarkerSoi));
        // One dropped segment of 4 + 1 bytes gives the report a first item, so that the order
        // between segments and Exif directories can be checked.
        root.addChild(nodeOf({kMarkerApp13, {1}}));
        root.addChild(std::move(exif));
        root.addChild(frame(8, 8));
        Options options;
        options.dropGps = c.dropGps;
        const NormalizeReport report = normalize(root, options);
        // Segments first, in their order, then what left the Exif data.
        EXPECT_EQ(reportOf(report), "APP13:1:5" + (expected.empty() ? "" : " " + expected))
            << c.name;
        EXPECT_EQ(report.thumbnailBytes, c.thumbnailBytes) << c.name;
    }
}

TEST(NormalizeTest, KeepsIfd1AndItsThumbnailWhenAsked) {
    auto exif = std::make_unique<ExifSegment>();
    exif->addChild(std::make_unique<Node>());  // a gap node: it goes
    exif->addChild(cameraIfd0());
    std::unique_ptr<Ifd> ifd1 = ifd1With(12);
    // Read out of order; written in TIFF order like IFD0.
    std::swap(ifd1->children()[0], ifd1->children()[1]);
    exif->addChild(std::move(ifd1));
    Node root;
    root.addChild(std::make_unique<Node>(kMarkerSoi));
    root.addChild(std::move(exif));
    root.addChild(frame(8, 8));
    Options options;
    options.keepThumbnail = true;

    const NormalizeReport report = normalize(root, options);

    // The gap node is removed without being reported: what the report names is segments, stray
    // bytes and parts of the Exif data that carry content.
    EXPECT_EQ(reportOf(report), "");
    EXPECT_EQ(report.thumbnailBytes, 0u);
    Node& app1 = *root.childAt(1);
    ASSERT_EQ(app1.childCount(), 2u);
    EXPECT_EQ(tagsOf(*app1.childAt(0)),
              (std::vector<std::uint16_t>{0x010F, 0x0112, kTagExifIfdPointer}));
    Node& kept = *app1.childAt(1);
    EXPECT_EQ(tagsOf(kept), (std::vector<std::uint16_t>{kTagJpegInterchangeFormat,
                                                        kTagJpegInterchangeFormatLength}));
    // The entry moved back to the front and still has its 12 bytes, so sorting moves entries whole
    // and does not part a thumbnail from its entry.
    EXPECT_EQ(kept.childAt(0)->size(), 12u);
}

// IFD0 with a CameraSerialNumber, its Exif IFD with a MakerNote, the owner's
// name, both serial numbers and ExifVersion.
std::unique_ptr<Ifd> ifd0WithSerialNumbers() {
    // The entries of IFD0 already stand in the order the tests expect after sorting, with the
    // pointer at index 1. The same index therefore works on a normalised directory and on one
    // straight from here.
    std::vector<std::unique_ptr<IfdEntry>> exifEntries;
    exifEntries.push_back(asciiEntry(kTagMakerNote, 'N'));
    exifEntries.push_back(asciiEntry(0x9000, '2'));
    exifEntries.push_back(asciiEntry(kTagCameraOwnerName, 'O'));
    exifEntries.push_back(asciiEntry(kTagBodySerialNumber, 'B'));
    exifEntries.push_back(asciiEntry(kTagLensSerialNumber, 'L'));
    std::vector<std::unique_ptr<IfdEntry>> entries;
    entries.push_back(asciiEntry(0x010F, 'M'));
    entries.push_back(pointerTo(kTagExifIfdPointer, ifdOf(std::move(exifEntries))));
    entries.push_back(asciiEntry(kTagCameraSerialNumber, 'C'));
    return ifdOf(std::move(entries));
}

TEST(NormalizeTest, DropsTheMakerNoteAndTheSerialNumbersWhenAsked) {
    struct Case {
        const char* name;
        bool makerNote;
        bool serialNumbers;
        std::vector<std::uint16_t> ifd0;
        std::vector<std::uint16_t> exifIfd;
        const char* report;  // each value is one ASCII byte
    };
    const std::vector<std::uint16_t> allIfd0 = {0x010F, kTagExifIfdPointer, kTagCameraSerialNumber};
    // The last two cases expect the same result, as dropSerial implies dropMakerNote. The
    // MakerNote is reported first, then the entry of IFD0, then those of the Exif IFD. The owner's
    // name counts among the serial numbers, so five entries go in all.
    const Case cases[] = {
        {"neither",
         false,
         false,
         allIfd0,
         {kTagMakerNote, 0x9000, kTagCameraOwnerName, kTagBodySerialNumber, kTagLensSerialNumber},
         ""},
        {"the MakerNote",
         true,
         false,
         allIfd0,
         {0x9000, kTagCameraOwnerName, kTagBodySerialNumber, kTagLensSerialNumber},
         "MakerNote:1:1"},
        // Serial numbers are in the MakerNote too, in forms only its maker knows.
        {"the serial numbers, and with them the MakerNote",
         false,
         true,
         {0x010F, kTagExifIfdPointer},
         {0x9000},
         "MakerNote:1:1 CameraSerialNumber:1:1 CameraOwnerName:1:1 BodySerialNumber:1:1 "
         "LensSerialNumber:1:1"},
        {"both",
         true,
         true,
         {0x010F, kTagExifIfdPointer},
         {0x9000},
         "MakerNote:1:1 CameraSerialNumber:1:1 CameraOwnerName:1:1 BodySerialNumber:1:1 "
         "LensSerialNumber:1:1"},
    };
    for (const Case& c : cases) {
        auto exif = std::make_unique<ExifSegment>();
        exif->addChild(ifd0WithSerialNumbers());
        // The tree has no frame header, so no pixel dimensions come into play and the directories
        // change only by what the options drop.
        Node root;
        root.addChild(std::make_unique<Node>(kMarkerSoi));
        root.addChild(std::move(exif));
        Options options;
        options.dropMakerNote = c.makerNote;
        options.dropSerial = c.serialNumbers;
        EXPECT_EQ(reportOf(normalize(root, options)), c.report) << c.name;
        Node& ifd0 = *root.childAt(1)->childAt(0);
        EXPECT_EQ(tagsOf(ifd0), c.ifd0) << c.name;
        EXPECT_EQ(tagsOf(*ifd0.childAt(1)->childAt(0)), c.exifIfd) << c.name;
    }
    // The rule for serial-number entries alone leaves the MakerNote to its own.
    std::unique_ptr<Ifd> ifd0 = ifd0WithSerialNumbers();
    // Called directly, without normalize and its options. It still has to follow the pointer entry
    // into the Exif IFD, where three of the four entries it removes are.
    dropSerialNumbers(*ifd0);
    EXPECT_EQ(tagsOf(*ifd0), (std::vector<std::uint16_t>{0x010F, kTagExifIfdPointer}));
    EXPECT_EQ(tagsOf(*ifd0->childAt(1)->childAt(0)),
              (std::vector<std::uint16_t>{kTagMakerNote, 0x9000}));
}

TEST(NormalizeTest, DropsExifDataWithoutAnyDirectory) {
    Node root;
    root.addChild(std::make_unique<Node>(kMarkerSoi));
    auto exif = std::make_unique<ExifSegment>();
    exif->addChild(std::make_unique<Node>());  // a gap node alone
    root.addChild(std::move(exif));
    root.addChild(frame(8, 8));
    // Taken while the segment still exists, since normalize removes the whole node.
    const std::int64_t bytes = root.childAt(1)->length() + 2;
    EXPECT_EQ(reportOf(normalize(root)), "APP1:1:" + std::to_string(bytes));
    // With no directory left to write, the segment goes as a whole and does not remain as an empty
    // APP1.
    EXPECT_EQ(describe(root), "SOI SOF0");
}

TEST(NormalizeTest, TakesPixelDimensionsFromTheImagesFrame) {
    // Says which frame segments are put into the tree and on which side of the Exif segment, so
    // that one loop can build every case.
    enum Where { kNone, kBeforeApp1, kAfterApp1, kPlainSof0Only, kPlainSof0First, kSof2 };
    struct Case {
        const char* name;
        Where where;
        std::uint16_t height;
        const char* x;
        const char* y;
    };
    // "3:640" and "4:480" are the entries as cameraIfd0 made them and mean that nothing was
    // updated. A height of 0 blocks the width too: with the real height unknown, both entries stay
    // as they were.
    const Case cases[] = {
        {"frame after APP1", kAfterApp1, 768, "4:1024", "4:768"},
        {"frame before APP1", kBeforeApp1, 768, "4:1024", "4:768"},
        {"no frame", kNone, 768, "3:640", "4:480"},
        // A second FF C0 is kept as a plain segment: it has no frame fields.
        {"plain FF C0 segment only", kPlainSof0Only, 768, "3:640", "4:480"},
        {"plain FF C0 segment before the frame header", kPlainSof0First, 768, "4:1024", "4:768"},
        {"progressive frame, kept as its body", kSof2, 768, "4:1024", "4:768"},
        // T.81 B.2.2: Y 0, the number of lines follows in a DNL segment.
        {"frame whose height comes in DNL", kAfterApp1, 0, "3:640", "4:480"},
    };
    for (const Case& c : cases) {
        Node root;
        root.addChild(std::make_unique<Node>(kMarkerSoi));
        // Bytes 1 to 4 hold the height 0x0300 = 768 and the width 0x0400 = 1024. Under SOF2 these
        // are read from the body; under a plain FF C0 node the same bytes are passed over, which
        // is the difference the cases test.
        const Bytes body = {8, 0x03, 0x00, 0x04, 0x00, 1, 1, 0x11, 0};
        auto plain = std::make_unique<Node>(kMarkerSof0);
        plain->appendData(body.data(), body.size());
        if (c.where == kBeforeApp1) {
            root.addChild(frame(1024, c.height));
        }
        auto exif = std::make_unique<ExifSegment>();
        exif->addChild(cameraIfd0());
        // The pointer is kept because the segment changes its index when a frame stands before it.
        // It stays valid as long as normalize moves the node within the tree and does not replace
        // it.
        Node* app1 = root.addChild(std::move(exif));
        if (c.where == kPlainSof0Only || c.where == kPlainSof0First) {
            root.addChild(std::move(plain));
        } else if (c.where == kSof2) {
            plain->code = kMarkerSof2;
            root.addChild(std::move(plain));
        }
        // kPlainSof0First comes through here after the branch above, so its real frame header
        // stands behind the plain segment and the search must go on past the first FF C0.
        if (c.where == kAfterApp1 || c.where == kPlainSof0First) {
            root.addChild(frame(1024, c.height));
        }
        normalize(root);
        Ifd& exifIfd = exifIfdOf(*app1->childAt(0));
        EXPECT_EQ(dimension(exifIfd, kTagPixelXDimension), c.x) << c.name;
        EXPECT_EQ(dimension(exifIfd, kTagPixelYDimension), c.y) << c.name;
    }
}

TEST(NormalizeTest, SetPixelDimensionsCreatesNoEntries) {
    std::vector<std::unique_ptr<IfdEntry>> exifEntries;
    exifEntries.push_back(asciiEntry(0x9000, '2'));
    std::vector<std::unique_ptr<IfdEntry>> entries;
    entries.push_back(asciiEntry(0x010F, 'M'));
    entries.push_back(pointerTo(kTagExifIfdPointer, ifdOf(std::move(exifEntries))));
    // A second pointer entry with the same tag but without a directory below it. Following it
    // blindly would dereference a child that does not exist.
    entries.push_back(std::make_unique<IfdEntry>(kTagExifIfdPointer, kTypeLong));  // no child
    std::unique_ptr<Ifd> ifd0 = ifdOf(std::move(entries));
    setPixelDimensions(*ifd0, 1024, 768);
    // The Exif IFD has neither dimension entry, and none may appear: the function updates what is
    // there and leaves the number of entries alone.
    EXPECT_EQ(ifd0->childCount(), 3u);
    EXPECT_EQ(tagsOf(*ifd0->childAt(1)->childAt(0)), (std::vector<std::uint16_t>{0x9000}));

    std::vector<std::unique_ptr<IfdEntry>> plain;
    plain.push_back(shortEntry(0x0112, 1));
    plain.push_back(asciiEntry(0x010F, 'M'));
    std::unique_ptr<Ifd> withoutPointer = ifdOf(std::move(plain));
    // Without a pointer entry there is no Exif IFD to reach, and the call must leave the directory
    // as it is.
    setPixelDimensions(*withoutPointer, 1024, 768);
    sortEntries(*withoutPointer);
    EXPECT_EQ(tagsOf(*withoutPointer), (std::vector<std::uint16_t>{0x010F, 0x0112}));
}

// ---- Decoding: the pixels stay ---------------------------------------------

// An 8 x 8 image, one block per component (H = V = 1), all quantisation
// steps 1. DC table 0: "0" category 0, "10" category 8; AC table 0: "0" EOB.
// The scan codes a DC difference of 200 for the first component and 0 for
// the others, so YCbCr decodes to grey 153 and RGB to (153, 128, 128).
struct Tiny {
    static Bytes dqt() { return ByteBuilder().segment(0xDB, ByteBuilder().u8(0x00).fill(64, 1)); }
    // Tc|Th, counts of lengths 1 and 2, the values.
    static Bytes dcTable(std::uint8_t th, std::uint8_t first, std::uint8_t second) {
        // One code of length 1 and one of length 2 give "0" for `first` and "10" for `second`.
        // Swapping the two arguments makes the same bits decode to something else, which is how
        // the cases detect a table used at the wrong time.
        return ByteBuilder().u8(th).u8(1).u8(1).fill(14, 0).u8(first).u8(second);
    }
    static Bytes acTable(std::uint8_t th) {
        // The class bit 0x10 marks an AC table. Its single code "0" ends the block, so every block
        // here consists of its DC value alone.
        return ByteBuilder().u8(0x10 | th).u8(1).fill(15, 0).u8(0);
    }
    static Bytes dhtA() {
        return ByteBuilder().segment(0xC4, ByteBuilder().bytes(dcTable(0, 0, 8)).bytes(acTable(0)));
    }
    static Bytes frame(std::uint8_t sof, std::initializer_list<std::uint8_t> ids) {
        ByteBuilder body;
        body.u8(8).u16be(8).u16be(8).u8(static_cast<unsigned>(ids.size()));
        for (std::uint8_t id : ids) {
            // Sampling 1 x 1 and quantisation table 0 for each component, so one interleaved unit
            // holds one block of each and covers the whole image.
            body.u8(id).u8(0x11).u8(0);
        }
        return ByteBuilder().segment(sof, body);
    }
    // One interleaved scan of three components with tables 0.
    static Bytes scan(std::initializer_list<std::uint8_t> ids) {
        ByteBuilder sos;
        sos.u8(3);
        for (std::uint8_t id : ids) {
            sos.u8(id).u8(0x00);
        }
        sos.u8(0).u8(63).u8(0);
        // The bits are 10 11001000 0, then 0 0 and 0 0, then a 1 as padding. That is category 8
        // with the value 200 and the end of the block, followed by a zero difference and an end of
        // block for each of the other two components.
        return ByteBuilder().segment(0xDA, sos).bytes({0xB2, 0x01});
    }
    static Bytes adobe(std::uint8_t transform) {
        // The transform byte tells the decoder how to read three components, 0 for RGB and 1 for
        // YCbCr. Losing a 0 can thus change colours although the coded data stays the same.
        return ByteBuilder().segment(
            0xEE, ByteBuilder().text("Adobe").u16be(100).u16be(0).u16be(0).u8(transform));
    }
    static Bytes jfif() {
        return ByteBuilder().segment(
            0xE0, ByteBuilder().text("JFIF").u8(0).u16be(0x0102).u8(0).u16be(1).u16be(1).u16be(0));
    }
};

struct DecodingCase {
    const char* name;
    Bytes image;         // without APP1
    // Counts children of the parsed tree with SOI as 0. A value of 1 puts the Exif segment
    // directly behind SOI, and 2 puts it behind an Adobe or JFIF segment that comes first.
    std::size_t app1At;  // the child index the EXIF segment takes
};

std::vector<DecodingCase> decodingCases() {
    const Bytes soi = ByteBuilder().marker(0xD8), eoi = ByteBuilder().marker(0xD9);
    auto join = [](std::initializer_list<Bytes> parts) {
        ByteBuilder all;
        for (const Bytes& part : parts) {
            all.bytes(part);
        }
        return all.build();
    };
    // Three scans of one component each; the second and third decode with a
    // DC table 0 redefined between the scans ("0" category 8, "10" category 0).
    auto oneScan = [](std::uint8_t id, Bytes data) {
        // The data holds one block. 0xB2 0x1F reads as 10 11001000 0 with five padding bits:
        // category 8, the value 200, end of block.
        return ByteBuilder().segment(0xDA, {1, id, 0x00, 0, 63, 0}).bytes(data).build();
    };
    // With this table 0x9F reads as "10" for category 0 and "0" for the end of the block, then
    // padding. With the first table "10" would mean category 8 and take the following bits as a
    // value, so merging this DHT into the earlier one must change the pixels of some scan.
    const Bytes redefined = ByteBuilder().segment(0xC4, Tiny::dcTable(0, 8, 0));
    // One component whose scan selects DC and AC tables 1, never defined
    // before it: libjpeg decodes it with the T.81 K.3 chrominance tables
    // ("00" category 0, "00" EOB). A DHT defining tables 1 follows the scan.
    const Bytes greyFrame = ByteBuilder().segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0});
    const Bytes lateTables = ByteBuilder().segment(
        0xC4, ByteBuilder().u8(0x01).u8(1).fill(15, 0).u8(8).bytes(Tiny::acTable(1)));
    // 0x0F reads as "00" and "00" with the default tables, then padding. If the late DHT were
    // moved ahead of this scan, its "0" would mean category 8 and the block would come out
    // differently.
    const Bytes defaultScan = ByteBuilder().segment(0xDA, {1, 1, 0x11, 0, 63, 0}).u8(0x0F);
    // A{DC0}, scan 1 (DC0), B{DC0 DC1 = "0" category 8} kept for it redefines
    // DC0, scan 2 (DC0), C{DC1 = "0" category 0}, scan 3 (DC1): no scan
    // between uses DC1, but moving C ahead of B would give scan 3 B's table.
    const Bytes keptRedefinition = ByteBuilder().segment(
        0xC4, ByteBuilder().bytes(Tiny::dcTable(0, 8, 0)).bytes(Tiny::dcTable(1, 8, 0)));
    const Bytes lateDc1 = ByteBuilder().segment(0xC4, Tiny::dcTable(1, 0, 8));
    // 0x3F reads as "0" for category 0 and "0" for the end of the block under lateDc1. Under the
    // DC table 1 of the kept segment the first "0" would be category 8.
    const Bytes dc1Scan = ByteBuilder().segment(0xDA, {1, 3, 0x10, 0, 63, 0}).u8(0x3F);
    // Quantisation table 0 redefined with steps of 2 before the second
    // component's first scan.
    const Bytes doubleSteps = ByteBuilder().segment(0xDB, ByteBuilder().u8(0x00).fill(64, 2));
    // libjpeg takes a JFIF segment as a sign of YCbCr, then looks at an Adobe transform, and
    // without either goes by the component identifiers, where 'R', 'G', 'B' mean RGB. If the JFIF
    // segment of that case were lost with nothing in its place, the image would turn from grey 153
    // to (153, 128, 128). An Adobe transform of 1 with identifiers 1, 2, 3 says what libjpeg
    // assumes anyway, so it can go.
    return {
        {"DHT redefining a table of a segment kept in place",
         join({soi, Tiny::dqt(), Tiny::frame(0xC0, {1, 2, 3}), Tiny::dhtA(),
               oneScan(1, {0xB2, 0x1F}), keptRedefinition, oneScan(2, {0x9F}), lateDc1, dc1Scan,
               eoi}),
         1},
        {"DQT redefined between scans",
         join({soi, Tiny::dqt(), Tiny::frame(0xC0, {1, 2, 3}), Tiny::dhtA(),
               oneScan(1, {0xB2, 0x1F}), doubleSteps, oneScan(2, {0xB2, 0x1F}), oneScan(3, {0x3F}),
               eoi}),
         1},
        // Dropping everything before APP1 would delete the image.
        {"frame, tables and scan before APP1",
         join({soi, Tiny::dqt(), Tiny::frame(0xC0, {1, 2, 3}), Tiny::dhtA(), Tiny::scan({1, 2, 3}),
               eoi}),
         5},
        {"DHT redefined between scans",
         join({soi, Tiny::dqt(), Tiny::frame(0xC0, {1, 2, 3}), Tiny::dhtA(),
               oneScan(1, {0xB2, 0x1F}), redefined, oneScan(2, {0x9F}), oneScan(3, {0x9F}), eoi}),
         1},
        {"scan decoded with a default Huffman table",
         join({soi, Tiny::dqt(), greyFrame, Tiny::dhtA(), defaultScan, lateTables, eoi}), 1},
        {"Adobe transform 0 says RGB",
         join({soi, Tiny::adobe(0), Tiny::dqt(), Tiny::frame(0xC1, {1, 2, 3}), Tiny::dhtA(),
               Tiny::scan({1, 2, 3}), eoi}),
         1},
        {"Adobe transform 0 after APP1",
         join({soi, Tiny::dqt(), Tiny::adobe(0), Tiny::frame(0xC1, {1, 2, 3}), Tiny::dhtA(),
               Tiny::scan({1, 2, 3}), eoi}),
         1},
        {"Adobe transform 1 goes",
         join({soi, Tiny::adobe(1), Tiny::dqt(), Tiny::frame(0xC0, {1, 2, 3}), Tiny::dhtA(),
               Tiny::scan({1, 2, 3}), eoi}),
         2},
        {"JFIF with 'R','G','B' identifiers says YCbCr",
         join({soi, Tiny::jfif(), Tiny::dqt(), Tiny::frame(0xC1, {'R', 'G', 'B'}), Tiny::dhtA(),
               Tiny::scan({'R', 'G', 'B'}), eoi}),
         2},
        {"'R','G','B' identifiers without markers",
         join({soi, Tiny::dqt(), Tiny::frame(0xC1, {'R', 'G', 'B'}), Tiny::dhtA(),
               Tiny::scan({'R', 'G', 'B'}), eoi}),
         1},
    };
}

// Each image, with an EXIF segment put in, decodes with djpeg to the same
// pixels before and after normalising, and the pass did change the tree.
TEST(NormalizeDecodingTest, EveryFixtureDecodesToTheSamePixels) {
    // A missing djpeg fails the run in CI, where a skipped test could go unnoticed for long, but
    // only skips it on a developer's machine.
    if (checkerPath("djpeg").empty()) {
        if (inCi()) {
            FAIL() << "djpeg is missing";
        }
        GTEST_SKIP() << "djpeg is missing: the pixel property is not checked";
    }
    TempDir dir;
    for (const DecodingCase& c : decodingCases()) {
        // Both files are overwritten for each case. The first holds the image as it was built,
        // without Exif data, so the comparison also covers the effect of inserting the segment.
        const std::string before = dir.file("before.jpg"), after = dir.file("after.jpg");
        writeFile(before, c.image);
        InputBuffer input;
        input.assign(c.image.data(), c.image.size());
        std::unique_ptr<Node> root = parseInput(input);
        ASSERT_TRUE(root) << c.name;
        // The iterator below must not pass the end of the children, so an index too large for the
        // parsed tree stops the test here.
        ASSERT_LE(c.app1At, root->childCount()) << c.name;
        root->children().insert(root->children().begin() + static_cast<std::ptrdiff_t>(c.app1At),
                                exifWithIfd0());
        // Taken before the pass changes the tree, for the failure message at the end.
        const std::string shapeBefore = describe(*root);
        normalize(*root);
        // Wherever the segment was inserted, it must now stand directly behind SOI. This shows
        // that the Exif rules did run, as a tree without Exif data would be left alone.
        EXPECT_EQ(root->childAt(1)->code, kMarkerApp1) << c.name;
        writeFile(after, writeNode(*root));
        const std::optional<std::string> want = decodePixels(before);
        // Without this check two failed decodes would both be empty, compare equal and let the
        // case pass.
        ASSERT_TRUE(want.has_value()) << c.name << ": the fixture does not decode";
        EXPECT_EQ(decodePixels(after), want)
            << c.name << "\n  in:  " << shapeBefore << "\n  out: " << describe(*root);
    }
}

}  // namespace

}  // namespace jpegnorm
