#include "exif/exif_segment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pipeline.h"
#include "exif/exif_constants.h"
#include "exif/ifd.h"
#include "exif_fixtures.h"
#include "io/byte_cursor.h"
#include "io/diagnostics.h"
#include "io/input_buffer.h"
#include "jpeg/scanner.h"
#include "test_support.h"
#include "tree/node_budget.h"

namespace jpegnorm {

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr std::uint8_t kOrders[] = {kLittleEndian, kBigEndian};
const Bytes kExifId = {'E', 'x', 'i', 'f', 0, 0};

// A TIFF structure laid out as the writer lays it out: header, IFD0 at 8 with
// Make (out of line) and an Exif pointer to a directory with ExposureTime.
Bytes canonicalTiff(std::uint8_t o, std::uint16_t tagMark = 42) {
    ByteBuilder b;
    b.text(o == kBigEndian ? "MM" : "II").u16(tagMark, o).u32(8, o);
    b.u16(2, o);                                                          // 8: IFD0
    b.u16(0x010F, o).u16(kTypeAscii, o).u32(6, o).u32(38, o);             // 10: Make
    b.u16(kTagExifIfdPointer, o).u16(kTypeLong, o).u32(1, o).u32(44, o);  // 22
    b.u32(0, o);                                                          // 34
    b.text("Canon").u8(0);                                                // 38
    b.u16(1, o);                                                          // 44: Exif IFD
    b.u16(0x829A, o).u16(kTypeRational, o).u32(1, o).u32(62, o);
    b.u32(0, o);
    b.u32(1, o).u32(250, o);  // 62, ends at 70
    return b;
}

const char* const kCanonicalTree =
    "exif order=%d mark=42 id=457869660000\n"
    "  ifd\n"
    "    010f type=2 values=2:67,2:97,2:110,2:111,2:110,2:0\n"
    "    8769 type=4\n"
    "      ifd\n"
    "        829a type=5 values=5:1/250\n";

std::string canonicalTree(std::uint8_t order) {
    char text[256];
    std::snprintf(text, sizeof text, kCanonicalTree, order);
    return text;
}

// SOI, the APP1 segment with `body`, a comment segment, EOI.
Bytes streamWith(const Bytes& body) {
    return ByteBuilder().marker(0xD8).segment(0xE1, body).segment(0xFE, {'k'}).marker(0xD9);
}

Bytes app1Body(const Bytes& tiff, const Bytes& id = kExifId) {
    return ByteBuilder().bytes(id).bytes(tiff);
}

struct Scan {
    std::unique_ptr<Node> root;
    std::string codes;  // the top-level children, e.g. "ffd8 ffe1 fffe ffd9"
    std::string exif;   // describeExif of the first EXIF segment, if any
    std::string err;
};

Scan scan(const Bytes& stream) {
    InputBuffer input;
    input.assign(stream.data(), stream.size());
    Scan result;
    CaptureStderr();
    result.root = parseInput(input);
    result.err = GetCapturedStderr();
    if (!result.root) {
        return result;
    }
    for (auto& child : result.root->children()) {
        char code[8];
        std::snprintf(code, sizeof code, "%s%04x", result.codes.empty() ? "" : " ", child->code);
        result.codes += code;
        if (result.exif.empty() && dynamic_cast<ExifSegment*>(child.get()) != nullptr) {
            result.exif = describeExif(*child);
        }
    }
    return result;
}

TEST(ExifSegmentTest, ParsesExifAndResumesBehindIt) {
    for (std::uint8_t order : kOrders) {
        const Scan s = scan(streamWith(app1Body(canonicalTiff(order))));
        ASSERT_NE(s.root, nullptr);
        EXPECT_EQ(s.codes, "ffd8 ffe1 fffe ffd9");
        EXPECT_EQ(s.exif, canonicalTree(order));
        EXPECT_EQ(s.err, "");
    }
}

// Writing a parsed segment whose input is laid out as the writer would lay it
// out gives the input back byte for byte, identifier and tag mark included.
TEST(ExifSegmentTest, CanonicalSegmentIsWrittenBackUnchanged) {
    const Bytes oddId = {'J', 'U', 'N', 'K', 1, 2};
    for (std::uint8_t order : kOrders) {
        const Bytes segment =
            ByteBuilder().segment(0xE1, app1Body(canonicalTiff(order, 43), oddId));
        ByteCursor input(segment.data(), segment.size());
        input.seekTo(2);
        std::unique_ptr<ExifSegment> exif = parseExif(input);
        ASSERT_NE(exif, nullptr);
        EXPECT_EQ(input.position(), static_cast<std::int64_t>(segment.size()));
        EXPECT_EQ(exif->tagMark, 43);
        EXPECT_EQ(writeNode(*exif), segment);
    }
}

struct FailureCase {
    const char* name;
    Bytes (*body)(std::uint8_t order);
    const char* err;  // what standard error must hold
};

// Each APP1 segment below holds no TIFF header the parser can read: it stays
// in the tree as a generic segment holding its body bytes, and the scan goes
// on behind it. Only a segment whose identifier says Exif has a byte-order
// mark to miss; the other APP1 kinds make no warning.
const FailureCase kFailureCases[] = {
    {"an XMP packet",
     [](std::uint8_t) -> Bytes {
         return ByteBuilder().text("http://ns.adobe.com/xap/1.0/").u8(0).text("<x:xmpmeta/>");
     },
     ""},
    {"an extended XMP portion",
     [](std::uint8_t) -> Bytes {
         return ByteBuilder()
             .text("http://ns.adobe.com/xmp/extension/")
             .u8(0)
             .text("0123456789ABCDEF0123456789ABCDEF")
             .u32be(12)
             .u32be(0)
             .text("<x:xmpmeta/>");
     },
     ""},
    {"a FLIR record",
     [](std::uint8_t) -> Bytes {
         return ByteBuilder().text("FLIR").u8(0).u8(1).u8(0).u8(0).text("FFF").u8(0);
     },
     ""},
    {"an Exif identifier with an XMP-like body",
     [](std::uint8_t) -> Bytes { return app1Body({'/', 'n', 0, 42}); },
     "Warning: Wrong endian type('/n')!!\n"},
    {"a byte-order mark of one character",
     [](std::uint8_t) -> Bytes {
         return app1Body({'M', 0, 0, 42});
     },
     "Warning: Wrong endian type('M')!!\n"},
    {"identifier only", [](std::uint8_t) -> Bytes { return kExifId; },
     "Warning: Wrong endian type('')!!\n"},
    {"three identifier bytes",
     [](std::uint8_t) -> Bytes {
         return {'E', 'x', 'i'};
     },
     ""},
    {"tag mark cut by the segment's end",
     [](std::uint8_t o) -> Bytes {
         return app1Body(ByteBuilder().text(o == kBigEndian ? "MM" : "II").u8(42));
     },
     ""},
    {"first offset cut by the segment's end",
     [](std::uint8_t o) -> Bytes {
         return app1Body(ByteBuilder().text(o == kBigEndian ? "MM" : "II").u16(42, o).u16(8, o));
     },
     ""},
    {"a TIFF header behind another identifier, IFD0 beyond the segment",
     [](std::uint8_t o) -> Bytes {
         return app1Body(ByteBuilder().text(o == kBigEndian ? "MM" : "II").u16(42, o).u32(4096, o),
                         {'X', 'x', 'i', 'f', 0, 0});
     },
     ""},
};

TEST(ExifSegmentTest, SegmentWithoutTiffHeaderStaysAsItsBytes) {
    for (const FailureCase& c : kFailureCases) {
        for (std::uint8_t order : kOrders) {
            SCOPED_TRACE(std::string(c.name) + (order == kBigEndian ? " MM" : " II"));
            const Bytes body = c.body(order);
            const Scan s = scan(streamWith(body));
            ASSERT_NE(s.root, nullptr);
            EXPECT_EQ(s.codes, "ffd8 ffe1 fffe ffd9");
            EXPECT_EQ(s.exif, "");
            Node& segment = *s.root->childAt(1);
            EXPECT_EQ(dynamic_cast<UnparsedExifSegment*>(&segment), nullptr);
            EXPECT_EQ(Bytes(segment.data(), segment.data() + segment.size()), body);
            EXPECT_EQ(s.err, c.err);
        }
    }
}

// Exif data with a TIFF header whose IFD0 cannot be read is the camera's
// record all the same: it stays as it stands, with one line that says so.
const FailureCase kUnreadableCases[] = {
    {"first directory beyond the segment",
     [](std::uint8_t o) -> Bytes {
         return app1Body(ByteBuilder().text(o == kBigEndian ? "MM" : "II").u16(42, o).u32(4096, o));
     },
     "warning: EXIF data cannot be read (IFD0: points outside the segment): its APP1 segment is "
     "kept unchanged\n"},
    {"IFD0 table running past the segment's end",
     [](std::uint8_t o) -> Bytes {
         return app1Body(ByteBuilder()
                             .text(o == kBigEndian ? "MM" : "II")
                             .u16(42, o)
                             .u32(8, o)
                             .u16(3, o)
                             .fill(20, 0));
     },
     "warning: EXIF data cannot be read (IFD0: directory runs past the end of the segment): "
     "its APP1 segment is kept unchanged\n"},
};

TEST(ExifSegmentTest, ExifDataWithoutReadableIfd0IsKeptAsItsBytes) {
    for (const FailureCase& c : kUnreadableCases) {
        for (std::uint8_t order : kOrders) {
            SCOPED_TRACE(std::string(c.name) + (order == kBigEndian ? " MM" : " II"));
            const Bytes body = c.body(order);
            const Scan s = scan(streamWith(body));
            ASSERT_NE(s.root, nullptr);
            EXPECT_EQ(s.codes, "ffd8 ffe1 fffe ffd9");
            Node& segment = *s.root->childAt(1);
            EXPECT_NE(dynamic_cast<UnparsedExifSegment*>(&segment), nullptr);
            EXPECT_EQ(Bytes(segment.data(), segment.data() + segment.size()), body);
            EXPECT_EQ(s.err, c.err);
        }
    }
}

struct ForgivenCase {
    const char* name;
    Bytes (*body)(std::uint8_t order);
    const char* tree;  // describeExif, "%d" for the byte order
    const char* err;
};

Bytes patched(Bytes tiff, std::size_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), tiff.begin() + static_cast<std::ptrdiff_t>(at));
    return tiff;
}

// A flaw inside the structure costs its own part: the rest of the segment is
// read, and one line names what was left out.
const ForgivenCase kForgivenCases[] = {
    {"first directory two bytes before the segment's end",
     [](std::uint8_t o) -> Bytes {
         return app1Body(
             ByteBuilder().text(o == kBigEndian ? "MM" : "II").u16(42, o).u32(8, o).u16(0, o));
     },
     "exif order=%d mark=42 id=457869660000\n  ifd\n", ""},
    {"unknown type with elements deep inside",
     [](std::uint8_t o) -> Bytes {
         return app1Body(patched(canonicalTiff(o), 48, ByteBuilder().u16(13, o)));
     },
     "exif order=%d mark=42 id=457869660000\n"
     "  ifd\n"
     "    010f type=2 values=2:67,2:97,2:110,2:111,2:110,2:0\n"
     "    8769 type=4\n"
     "      ifd\n",
     "warning: EXIF Exif entry 0x829A left out: unknown type 13\n"},
    {"values beyond the segment's end",
     [](std::uint8_t o) -> Bytes {
         const Bytes tiff = canonicalTiff(o);
         // into the bytes behind the segment
         return app1Body(
             patched(tiff, 54, ByteBuilder().u32(static_cast<std::uint32_t>(tiff.size()), o)));
     },
     "exif order=%d mark=42 id=457869660000\n"
     "  ifd\n"
     "    010f type=2 values=2:67,2:97,2:110,2:111,2:110,2:0\n"
     "    8769 type=4\n"
     "      ifd\n",
     "warning: EXIF Exif entry 0x829A left out: value outside the segment\n"},
    {"next-IFD offset looping to IFD0",
     [](std::uint8_t o) -> Bytes {
         return app1Body(patched(canonicalTiff(o), 34, ByteBuilder().u32(8, o)));
     },
     kCanonicalTree,
     "warning: EXIF IFD0 next-IFD link left out: points into the IFD0 directory already read\n"},
};

TEST(ExifSegmentTest, FlawsInsideTheStructureCostTheirOwnPart) {
    for (const ForgivenCase& c : kForgivenCases) {
        for (std::uint8_t order : kOrders) {
            SCOPED_TRACE(std::string(c.name) + (order == kBigEndian ? " MM" : " II"));
            const Scan s = scan(streamWith(c.body(order)));
            ASSERT_NE(s.root, nullptr);
            EXPECT_EQ(s.codes, "ffd8 ffe1 fffe ffd9");
            char tree[512];
            std::snprintf(tree, sizeof tree, c.tree, order);
            EXPECT_EQ(s.exif, tree);
            EXPECT_EQ(s.err, c.err);
        }
    }
}

// Values that point past the segment would read the bytes behind it: in the
// stream those are raw bytes, no part of the Exif data. The entry is left out.
TEST(ExifSegmentTest, ReadsNeverLeaveTheSegment) {
    for (std::uint8_t order : kOrders) {
        Bytes tiff = canonicalTiff(order);
        tiff.resize(62);  // ExposureTime's 8 bytes now lie behind the segment
        const Bytes stream = ByteBuilder()
                                 .marker(0xD8)
                                 .segment(0xE1, app1Body(tiff))
                                 .bytes(ByteBuilder().u32(1, order).u32(250, order))
                                 .marker(0xD9);
        const Scan s = scan(stream);
        ASSERT_NE(s.root, nullptr);
        EXPECT_EQ(s.exif, "exif order=" + std::to_string(order) +
                              " mark=42 id=457869660000\n"
                              "  ifd\n"
                              "    010f type=2 values=2:67,2:97,2:110,2:111,2:110,2:0\n"
                              "    8769 type=4\n"
                              "      ifd\n");
        EXPECT_EQ(s.err, "warning: EXIF Exif entry 0x829A left out: value outside the segment\n");
        EXPECT_EQ(s.codes, "ffd8 ffe1 0000 ffd9");  // the 8 bytes are raw data again
    }
}

// Padding behind the Exif data, inside the segment, is no JPEG data: an FF D9
// there must not end the image.
TEST(ExifSegmentTest, BytesBehindTheExifDataAreSkipped) {
    for (std::uint8_t order : kOrders) {
        const Bytes body =
            ByteBuilder().bytes(app1Body(canonicalTiff(order))).bytes({0xFF, 0xD9, 0, 0});
        const Scan s = scan(streamWith(body));
        ASSERT_NE(s.root, nullptr);
        EXPECT_EQ(s.codes, "ffd8 ffe1 fffe ffd9");
        EXPECT_EQ(s.exif, canonicalTree(order));
    }
}

struct LengthCase {
    const char* name;
    Bytes stream;
};

// T.81 B.1.1.4 holds for APP1 as for every segment: a length field that
// cannot be read, one below 2, or a body past the end of the input rejects
// the stream (the tool's status 2) instead of passing a cut file on.
TEST(ExifSegmentTest, LengthFieldsThatCannotBeTrustedRejectTheStream) {
    const Bytes body = app1Body(canonicalTiff(kBigEndian));
    const Bytes cutBody(body.begin(), body.begin() + 60);
    const ByteBuilder soi = ByteBuilder().marker(0xD8);
    const LengthCase cases[] = {
        {"length 0", ByteBuilder(soi).bytes({0xFF, 0xE1, 0, 0}).segment(0xFE, {'k'}).marker(0xD9)},
        {"length 1", ByteBuilder(soi).bytes({0xFF, 0xE1, 0, 1}).segment(0xFE, {'k'}).marker(0xD9)},
        {"length past the input, Exif data whole",
         ByteBuilder(soi).bytes({0xFF, 0xE1, 0x40, 0}).bytes(body)},
        {"length past the input, Exif data cut",
         ByteBuilder(soi).bytes({0xFF, 0xE1, 0x40, 0}).bytes(cutBody)},
        {"length cut", ByteBuilder(soi).bytes({0xFF, 0xE1, 0x40})},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Scan s = scan(c.stream);
        EXPECT_EQ(s.root, nullptr);
        EXPECT_EQ(s.err, "error(2) - 0xFFE1\n");
    }
}

// The segment that ends exactly at the end of the input is whole.
TEST(ExifSegmentTest, SegmentEndingWithTheInputIsRead) {
    const Bytes stream =
        ByteBuilder().marker(0xD8).segment(0xE1, app1Body(canonicalTiff(kBigEndian)));
    const Scan s = scan(stream);
    ASSERT_NE(s.root, nullptr);
    EXPECT_EQ(s.codes, "ffd8 ffe1");
    EXPECT_EQ(s.exif, canonicalTree(kBigEndian));
}

// First directory at 20: the 12 bytes behind the header form the gap node,
// written back behind the header with IFD0's real offset.
TEST(ExifSegmentTest, GapBeforeTheFirstDirectoryIsWrittenBack) {
    for (std::uint8_t order : kOrders) {
        ByteBuilder tiff;
        tiff.text(order == kBigEndian ? "MM" : "II").u16(42, order).u32(20, order);
        tiff.text("gap of 12 b.");  // 8
        tiff.u16(1, order)
            .u16(0x0112, order)
            .u16(kTypeShort, order)
            .u32(1, order)  // 20
            .u16(6, order)
            .u16(0, order)
            .u32(0, order);  // ends at 38
        const Bytes segment = ByteBuilder().segment(0xE1, app1Body(tiff));
        ByteCursor input(segment.data(), segment.size());
        input.seekTo(2);
        std::unique_ptr<ExifSegment> exif = parseExif(input);
        ASSERT_NE(exif, nullptr);
        ASSERT_EQ(exif->childCount(), 2u);
        EXPECT_EQ(describeExif(*exif->childAt(0)), "raw 676170206f6620313220622e\n");
        EXPECT_EQ(writeNode(*exif), segment);
    }
}

TEST(ExifSegmentTest, EmptySegmentWritesHeadersOnly) {
    for (std::uint8_t order : kOrders) {
        ExifSegment segment;
        segment.byteOrder = order;
        segment.tagMark = 42;
        segment.exifHeader = {'E', 'x', 'i', 'f', 0, 0};
        EXPECT_EQ(segment.length(), 16);
        const Bytes expected = ByteBuilder()
                                   .bytes({0xFF, 0xE1, 0x00, 0x10})
                                   .bytes(kExifId)
                                   .text(order == kBigEndian ? "MM" : "II")
                                   .u16(42, order)
                                   .u32(8, order);
        EXPECT_EQ(writeNode(segment), expected);
        EXPECT_EQ(segment.tiffBase, 10);
    }
}

TEST(ExifSegmentTest, SegmentTooLongIsNotWritten) {
    ExifSegment segment;
    auto ifd = std::make_unique<Ifd>();
    auto maker = std::make_unique<IfdEntry>(0x927C, kTypeUndefined);
    const Bytes zeros(70000, 0);
    maker->values = IfdValues(kTypeUndefined, zeros.data(), zeros.size());
    ifd->addChild(std::move(maker));
    segment.addChild(std::move(ifd));
    CaptureStderr();
    const Bytes written = writeNode(segment);
    const std::string err = GetCapturedStderr();
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(err, "APP1 segment too long (70034 bytes)\n");
}

// Packed 5-byte values grow by a fill byte each when they are laid out again:
// an APP1 segment that fits its length field in the input does not in the
// output. The run must fail and leave no output.
TEST(ExifSegmentTest, ToolRefusesAnExifSegmentThatOutgrowsItsLengthField) {
    constexpr unsigned kEntries = 3800;
    const std::uint8_t o = kBigEndian;
    ByteBuilder tiff;
    tiff.text("MM").u16(42, o).u32(8, o).u16(kEntries, o);
    const std::uint32_t values = 8 + 2 + 12 * kEntries + 4;
    for (unsigned i = 0; i < kEntries; ++i) {
        tiff.u16(0x1000 + i, o).u16(kTypeAscii, o).u32(5, o).u32(values + 5 * i, o);
    }
    tiff.u32(0, o);
    for (unsigned i = 0; i < kEntries; ++i) {
        tiff.text("abcd").u8(0);
    }
    const Bytes body = app1Body(tiff);
    ASSERT_LE(body.size() + 2, 65535u);
    const Bytes frame = minimalFrameHeader();
    const Bytes jpeg = ByteBuilder()
                           .bytes(Bytes(frame.begin(), frame.begin() + 2))
                           .segment(0xE1, body)
                           .bytes(Bytes(frame.begin() + 2, frame.end()));
    TempDir dir;
    writeFile(dir.file("in.jpg"), jpeg);
    const ProcessResult run =
        runProcess({toolPath("jpegnorm"), dir.file("in.jpg"), dir.file("out.jpg")});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("APP1 segment too long (68422 bytes)\n"), std::string::npos) << run.err;
    EXPECT_FALSE(fileExists(dir.file("out.jpg")));
}

// The APP1 segment `body` read by parseApp1Segment with `nodes` in the budget.
struct BudgetRead {
    bool ok = false;
    Node parent;
    std::size_t left = 0;      // nodes left in the budget afterwards
    std::int64_t cursor = -1;  // where the reader left the input
    std::string err;           // the lines printed
};

void readWithBudget(const Bytes& body, std::size_t nodes, BudgetRead& read) {
    const Bytes segment = ByteBuilder().segment(0xE1, body);
    ByteCursor input(segment.data() + 2, segment.size() - 2);  // from the length field
    NodeBudget budget(nodes);
    DiagnosticsCapture capture;
    read.ok = parseApp1Segment(input, read.parent, budget);
    read.left = budget.left();
    read.cursor = input.position();
    for (const Diagnostic& line : capture.lines()) {
        read.err += line.text;
    }
}

constexpr const char* kOutOfNodesLine =
    "warning: EXIF data cannot be read (more nodes than the file may still have): its APP1 "
    "segment is kept unchanged\n";

// The canonical tree is 13 nodes: the segment, IFD0, Make and its 6 values,
// the Exif pointer, the Exif IFD, ExposureTime and its value. Whichever node
// the budget runs out at, the Exif data stays as it stands, one line says
// why, and only the node of the kept bytes is taken; with none left the
// stream cannot go on.
TEST(ExifSegmentTest, BudgetRunningOutInsideTheParseKeepsTheSegmentUnchanged) {
    constexpr std::size_t kTreeNodes = 13;
    for (std::uint8_t order : kOrders) {
        const Bytes body = app1Body(canonicalTiff(order));
        for (std::size_t nodes = 0; nodes <= kTreeNodes + 1; ++nodes) {
            SCOPED_TRACE(std::to_string(nodes) +
                         (order == kBigEndian ? " nodes, MM" : " nodes, II"));
            BudgetRead read;
            readWithBudget(body, nodes, read);
            if (nodes == 0) {
                EXPECT_FALSE(read.ok);
                EXPECT_EQ(read.parent.childCount(), 0u);
                EXPECT_EQ(read.err, "");
                continue;
            }
            ASSERT_TRUE(read.ok);
            ASSERT_EQ(read.parent.childCount(), 1u);
            EXPECT_EQ(read.cursor, static_cast<std::int64_t>(body.size()) + 2);
            Node& segment = *read.parent.childAt(0);
            if (nodes < kTreeNodes) {
                EXPECT_NE(dynamic_cast<UnparsedExifSegment*>(&segment), nullptr);
                EXPECT_EQ(Bytes(segment.data(), segment.data() + segment.size()), body);
                EXPECT_EQ(read.left, nodes - 1);
                EXPECT_EQ(read.err, kOutOfNodesLine);
            } else {
                ASSERT_NE(dynamic_cast<ExifSegment*>(&segment), nullptr);
                EXPECT_EQ(describeExif(segment), canonicalTree(order));
                EXPECT_EQ(read.left, nodes - kTreeNodes);
                EXPECT_EQ(read.err, "");
            }
        }
    }
}

// A part left out before the budget runs out is not named: nothing of the
// segment is left out, since it is kept whole.
TEST(ExifSegmentTest, BudgetRunningOutDropsTheWarningsOfTheParse) {
    // ExposureTime of unknown type is left out: 11 nodes remain.
    constexpr std::size_t kTreeNodes = 11;
    for (std::uint8_t order : kOrders) {
        SCOPED_TRACE(order == kBigEndian ? "MM" : "II");
        const Bytes body =
            app1Body(patched(canonicalTiff(order), 48, ByteBuilder().u16(13, order)));
        BudgetRead fits;
        readWithBudget(body, kTreeNodes, fits);
        ASSERT_TRUE(fits.ok);
        EXPECT_NE(dynamic_cast<ExifSegment*>(fits.parent.childAt(0)), nullptr);
        EXPECT_EQ(fits.left, 0u);
        EXPECT_EQ(fits.err, "warning: EXIF Exif entry 0x829A left out: unknown type 13\n");

        // One node short: the Exif pointer entry, made after its directory
        // was read and the flawed entry left out, no longer fits.
        BudgetRead runsOut;
        readWithBudget(body, kTreeNodes - 1, runsOut);
        ASSERT_TRUE(runsOut.ok);
        EXPECT_NE(dynamic_cast<UnparsedExifSegment*>(runsOut.parent.childAt(0)), nullptr);
        EXPECT_EQ(runsOut.left, kTreeNodes - 2);
        EXPECT_EQ(runsOut.err, kOutOfNodesLine);
    }
}

}  // namespace

}  // namespace jpegnorm
