/*
 * Checks how a JPEG byte stream is split into a flat tree, with markers, segments and runs of raw
 * bytes as children of one root, and how writing that tree gives the input back. Most tests send
 * built bytes through parse(), which returns the root and what was printed, and then compare top()
 * or writeNode() with what they expect. Tests that need a node budget, application readers or the
 * reasons of a failure call parseJpeg or parseScan on a cursor and read the returned fault.
 * Messages differ before and after the first SOF0, so framed() supplies a start that is already
 * past it. A null root means rejection, so it has to be checked before the tree is read.
 */
#include "jpeg/scanner.h"

#include <gtest/gtest.h>

#include "app/pipeline.h"
#include "io/byte_cursor.h"
#include "io/input_buffer.h"
#include "jpeg/frame_header.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

// A top-level node as the tests see it: its code and its bytes.
struct Top {
    // The full two-byte marker such as 0xFFE0, or 0 for a run of raw bytes that belongs to no
    // segment.
    std::uint16_t code;
    // The body without marker and length field. It is empty for the first SOF0 as well, whose
    // bytes are parsed into fields and not kept as node data.
    Bytes data;
    bool operator==(const Top&) const = default;
};

// GoogleTest calls this to print a mismatch. The cast to int matters: a std::uint8_t would go out
// as a character instead of a number.
std::ostream& operator<<(std::ostream& os, const Top& top) {
    os << std::hex << top.code << "[";
    for (std::uint8_t b : top.data) {
        os << ' ' << int(b);
    }
    return os << " ]";
}

// The outcome of one parse: a null root stands for a rejected input, and err then holds its
// message lines, which may be none.
struct Parsed {
    std::unique_ptr<Node> root;
    std::string err;
    // Flattens the direct children into comparable values, copying their bytes. It dereferences
    // root, so a caller must first assert that root is not null.
    std::vector<Top> top() const {
        std::vector<Top> nodes;
        for (std::size_t i = 0; i < root->childCount(); ++i) {
            Node* child = root->childAt(i);
            nodes.push_back({child->code, Bytes(child->data(), child->data() + child->size())});
        }
        return nodes;
    }
};

// Runs the whole path from bytes to tree. The input buffer is destroyed on return, before the
// caller looks at the tree, so each use also relies on the nodes not depending on that buffer
// object.
Parsed parse(const Bytes& bytes) {
    InputBuffer input;
    input.assign(bytes.data(), bytes.size());
    // GoogleTest allows one stderr capture at a time, so this one has to be closed by
    // GetCapturedStderr before another parse starts.
    testing::internal::CaptureStderr();
    Parsed parsed;
    parsed.root = parseInput(input);
    parsed.err = testing::internal::GetCapturedStderr();
    return parsed;
}

// SOI, SOF0 for one 8x8 component: the start of the second phase.
ByteBuilder framed() {
    // The nine body bytes are precision 8, height 8, width 8, one component, then its identifier
    // 1, sampling 0x11 and table 0. Cases append to the returned builder to go on after the frame
    // header.
    return ByteBuilder().marker(0xD8).segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0});
}

// Each case pins where one node ends and the next begins. Order counts: the lists are compared
// element by element, so a split run or a run attached to the wrong side of a marker fails.
TEST(ScannerTest, BuildsTheTopLevelInInputOrder) {
    struct Case {
        const char* name;
        Bytes input;
        std::vector<Top> expected;
    };
    // The same bytes read differently by position. FF 00 00 03 77 after an SOS is five bytes of
    // data, but after a DHT it is a segment with code 0xFF00, length 3 and the one body byte 0x77.
    // In the last case the length 14 covers 12 bytes, of which a one-component frame header uses
    // 9, so the three 7s are left over as a raw run.
    const Case cases[] = {
        {"SOI and EOI", ByteBuilder().marker(0xD8).marker(0xD9), {{0xFFD8, {}}, {0xFFD9, {}}}},
        {"SOI alone", ByteBuilder().marker(0xD8), {{0xFFD8, {}}}},
        {"segment body",
         ByteBuilder().marker(0xD8).segment(0xE0, {0xAA, 0xBB}).marker(0xD9),
         {{0xFFD8, {}}, {0xFFE0, {0xAA, 0xBB}}, {0xFFD9, {}}}},
        {"raw bytes between segments",
         ByteBuilder().marker(0xD8).segment(0xE0, {1}).bytes({0x12, 0x34}).segment(0xFE, {2}),
         {{0xFFD8, {}}, {0xFFE0, {1}}, {0, {0x12, 0x34}}, {0xFFFE, {2}}}},
        {"entropy-coded data with stuffing and restarts",
         framed().segment(0xDA, {0}).bytes({0xAB, 0xFF, 0x00, 0xCD, 0xFF, 0xD0, 0xEF}).marker(0xD9),
         {{0xFFD8, {}},
          {0xFFC0, {}},
          {0xFFDA, {0}},
          {0, {0xAB, 0xFF, 0x00, 0xCD, 0xFF, 0xD0, 0xEF}},
          {0xFFD9, {}}}},
        // T.81 B.1.1.5: FF 00 is never a marker, also as a scan's first bytes.
        {"FF 00 right after SOS is data",
         framed().segment(0xDA, {0}).bytes({0xFF, 0x00, 0x00, 0x03, 0x77}).marker(0xD9),
         {{0xFFD8, {}},
          {0xFFC0, {}},
          {0xFFDA, {0}},
          {0, {0xFF, 0x00, 0x00, 0x03, 0x77}},
          {0xFFD9, {}}}},
        {"restart marker right after SOS is data",
         framed().segment(0xDA, {0}).bytes({0xFF, 0xD0, 0x12}).marker(0xD9),
         {{0xFFD8, {}}, {0xFFC0, {}}, {0xFFDA, {0}}, {0, {0xFF, 0xD0, 0x12}}, {0xFFD9, {}}}},
        {"fill bytes right after SOS are data",
         framed().segment(0xDA, {0}).bytes({0xFF, 0xFF}).marker(0xD9),
         {{0xFFD8, {}}, {0xFFC0, {}}, {0xFFDA, {0}}, {0, {0xFF, 0xFF}}, {0xFFD9, {}}}},
        {"FF 00 first in a later scan, after a DHT between scans",
         framed()
             .segment(0xDA, {0})
             .bytes({0x11})
             .segment(0xC4, {7})
             .segment(0xDA, {1})
             .bytes({0xFF, 0x00, 0x22})
             .marker(0xD9),
         {{0xFFD8, {}},
          {0xFFC0, {}},
          {0xFFDA, {0}},
          {0, {0x11}},
          {0xFFC4, {7}},
          {0xFFDA, {1}},
          {0, {0xFF, 0x00, 0x22}},
          {0xFFD9, {}}}},
        {"FF 00 first in a scan of a progressive frame (first phase)",
         ByteBuilder()
             .marker(0xD8)
             .segment(0xC2, {1})
             .segment(0xDA, {0})
             .bytes({0xFF, 0x00, 0x33, 0xFF, 0xD1})
             .marker(0xD9),
         {{0xFFD8, {}},
          {0xFFC2, {1}},
          {0xFFDA, {0}},
          {0, {0xFF, 0x00, 0x33, 0xFF, 0xD1}},
          {0xFFD9, {}}}},
        // Outside entropy-coded data 0xFF starts a marker: a code byte and,
        // for these codes, a length field (T.81 B.1.1.3).
        {"FF 00 outside scan data is a segment",
         framed().segment(0xC4, {7}).bytes({0xFF, 0x00, 0x00, 0x03, 0x77}).marker(0xD9),
         {{0xFFD8, {}}, {0xFFC0, {}}, {0xFFC4, {7}}, {0xFF00, {0x77}}, {0xFFD9, {}}}},
        {"restart marker outside scan data is a segment",
         ByteBuilder().marker(0xD8).bytes({0xFF, 0xD0, 0x00, 0x03, 0x66}).marker(0xD9),
         {{0xFFD8, {}}, {0xFFD0, {0x66}}, {0xFFD9, {}}}},
        {"restart markers inside data before any SOF0 (progressive frame)",
         ByteBuilder()
             .marker(0xD8)
             .segment(0xC2, {1})
             .segment(0xDA, {0})
             .bytes({0x11, 0xFF, 0xD0, 0x22, 0xFF, 0x00, 0x33})
             .marker(0xD9),
         {{0xFFD8, {}},
          {0xFFC2, {1}},
          {0xFFDA, {0}},
          {0, {0x11, 0xFF, 0xD0, 0x22, 0xFF, 0x00, 0x33}},
          {0xFFD9, {}}}},
        {"fill bytes before a marker stay with the data",
         framed().segment(0xDA, {0}).bytes({0x12, 0xFF, 0xFF, 0xFF}).marker(0xD9),
         {{0xFFD8, {}}, {0xFFC0, {}}, {0xFFDA, {0}}, {0, {0x12, 0xFF, 0xFF, 0xFF}}, {0xFFD9, {}}}},
        // T.81 B.1.1.2: any marker may be preceded by fill bytes 0xFF. Outside
        // scan data they are a run of their own, apart from stray bytes; the
        // last 0xFF is the marker's prefix.
        {"fill bytes before a marker, not a segment FF FF",
         ByteBuilder().marker(0xD8).u8(0xFF).segment(0xFE, {5}).marker(0xD9),
         {{0xFFD8, {}}, {0, {0xFF}}, {0xFFFE, {5}}, {0xFFD9, {}}}},
        {"fill bytes before DQT and SOF0",
         ByteBuilder()
             .marker(0xD8)
             .bytes({0xFF, 0xFF})
             .segment(0xDB, {0})
             .u8(0xFF)
             .segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0})
             .marker(0xD9),
         {{0xFFD8, {}}, {0, {0xFF, 0xFF}}, {0xFFDB, {0}}, {0, {0xFF}}, {0xFFC0, {}}, {0xFFD9, {}}}},
        {"fill bytes after stray bytes stay with them",
         ByteBuilder().marker(0xD8).bytes({0x12, 0x34, 0xFF, 0xFF}).segment(0xE2, {1}).marker(0xD9),
         {{0xFFD8, {}}, {0, {0x12, 0x34, 0xFF, 0xFF}}, {0xFFE2, {1}}, {0xFFD9, {}}}},
        {"fill bytes before DHT, SOS and EOI after the frame",
         framed()
             .u8(0xFF)
             .segment(0xC4, {7})
             .bytes({0xFF, 0xFF, 0xFF})
             .segment(0xDA, {0})
             .bytes({0x11})
             .segment(0xDD, {0, 0})
             .u8(0xFF)
             .marker(0xD9),
         {{0xFFD8, {}},
          {0xFFC0, {}},
          {0, {0xFF}},
          {0xFFC4, {7}},
          {0, {0xFF, 0xFF, 0xFF}},
          {0xFFDA, {0}},
          {0, {0x11}},
          {0xFFDD, {0, 0}},
          {0, {0xFF}},
          {0xFFD9, {}}}},
        {"second SOF0 is a plain segment",
         framed().segment(0xC0, {9, 9}).marker(0xD9),
         {{0xFFD8, {}}, {0xFFC0, {}}, {0xFFC0, {9, 9}}, {0xFFD9, {}}}},
        {"SOI after the start is a segment",
         ByteBuilder().marker(0xD8).segment(0xD8, {4}).marker(0xD9),
         {{0xFFD8, {}}, {0xFFD8, {4}}, {0xFFD9, {}}}},
        {"bytes after EOI are one raw-data node, not scanned",
         ByteBuilder().marker(0xD8).marker(0xD9).bytes({1, 2, 0xFF}),
         {{0xFFD8, {}}, {0xFFD9, {}}, {0, {1, 2, 0xFF}}}},
        {"a second image after the frame's EOI stays whole",
         framed().segment(0xDA, {0}).bytes({5}).marker(0xD9).bytes(
             {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xD9}),
         {{0xFFD8, {}},
          {0xFFC0, {}},
          {0xFFDA, {0}},
          {0, {5}},
          {0xFFD9, {}},
          {0, {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xD9}}}},
        {"empty body",
         ByteBuilder().marker(0xD8).segment(0xE2, {}).marker(0xD9),
         {{0xFFD8, {}}, {0xFFE2, {}}, {0xFFD9, {}}}},
        // A file cut inside its scan data keeps what it holds.
        {"data cut off without EOI is kept",
         framed().segment(0xDA, {0}).bytes({1, 2, 3}),
         {{0xFFD8, {}}, {0xFFC0, {}}, {0xFFDA, {0}}, {0, {1, 2, 3}}}},
        {"data cut off after an FF is kept with it",
         framed().segment(0xDA, {0}).bytes({1, 0xFF, 0x00, 2, 0xFF}),
         {{0xFFD8, {}}, {0xFFC0, {}}, {0xFFDA, {0}}, {0, {1, 0xFF, 0x00, 2, 0xFF}}}},
        {"data cut off after fill bytes",
         framed().segment(0xDA, {0}).bytes({1, 0xFF, 0xFF}),
         {{0xFFD8, {}}, {0xFFC0, {}}, {0xFFDA, {0}}, {0, {1, 0xFF, 0xFF}}}},
        {"scan data cut at its first byte, an FF",
         framed().segment(0xDA, {0}).u8(0xFF),
         {{0xFFD8, {}}, {0xFFC0, {}}, {0xFFDA, {0}}, {0, {0xFF}}}},
        {"progressive data cut off without EOI is kept",
         ByteBuilder().marker(0xD8).segment(0xC2, {1}).segment(0xDA, {0}).bytes({4, 0xFF, 0xD2, 5}),
         {{0xFFD8, {}}, {0xFFC2, {1}}, {0xFFDA, {0}}, {0, {4, 0xFF, 0xD2, 5}}}},
        {"stray bytes at the end of the file are kept",
         ByteBuilder().marker(0xD8).segment(0xE0, {1}).bytes({9, 8}),
         {{0xFFD8, {}}, {0xFFE0, {1}}, {0, {9, 8}}}},
        {"surplus frame header bytes become raw data",
         ByteBuilder()
             .marker(0xD8)
             .marker(0xC0)
             .u16be(14)
             .bytes({8, 0, 8, 0, 8, 1, 1, 0x11, 0, 7, 7, 7})
             .marker(0xD9),
         {{0xFFD8, {}}, {0xFFC0, {}}, {0, {7, 7, 7}}, {0xFFD9, {}}}},
    };
    for (const Case& c : cases) {
        Parsed parsed = parse(c.input);
        // Has to be an ASSERT, because top() on the next line dereferences the root.
        ASSERT_NE(parsed.root, nullptr) << c.name << ": " << parsed.err;
        EXPECT_EQ(parsed.top(), c.expected) << c.name;
        // Accepted input prints nothing, and that includes files cut off inside their scan data.
        EXPECT_EQ(parsed.err, "") << c.name;
    }
}

// The phase decides the text. Before SOF0 an unreadable segment gives error(2) with its marker and
// a cut marker gives no text at all. After SOF0 a cut marker gives error(3) and an unreadable
// segment error(4), each followed by error(1). A frame header that fails puts its own line before
// error(1).
TEST(ScannerTest, RejectsWithThePhaseMessage) {
    struct Case {
        const char* name;
        Bytes input;
        // The whole expected stderr text. An empty string is still a rejection, just one without a
        // message.
        const char* message;
    };
    // A length field counts its own two bytes, so 0 and 1 are impossible values. Length 100 asks
    // for 98 body bytes where 10 follow, and the DHT of length 20 asks for 18 where 5 follow.
    const Case cases[] = {
        {"empty", {}, "SOI not found!\n"},
        {"one byte", {0xFF}, "SOI not found!\n"},
        {"not SOI", {0xFF, 0xD9}, "SOI not found!\n"},
        {"lone FF before the frame", ByteBuilder().marker(0xD8).u8(0xFF), ""},
        {"lone FF after the frame", framed().u8(0xFF), "error(3)\nerror(1)\n"},
        // Outside scan data a last FF is a cut marker, not data.
        {"stray bytes and a lone FF before the frame",
         ByteBuilder().marker(0xD8).bytes({1, 2}).u8(0xFF), ""},
        {"stray bytes and a lone FF after the frame", framed().bytes({1, 2}).u8(0xFF),
         "error(3)\nerror(1)\n"},
        // Fill bytes precede a marker: the last 0xFF still needs its code.
        {"fill bytes at the end before the frame", ByteBuilder().marker(0xD8).bytes({0xFF, 0xFF}),
         ""},
        {"fill bytes at the end after the frame", framed().bytes({0xFF, 0xFF, 0xFF}),
         "error(3)\nerror(1)\n"},
        {"fill bytes before a cut length", ByteBuilder().marker(0xD8).bytes({0xFF, 0xFF, 0xDB, 0}),
         "error(2) - 0xFFDB\n"},
        {"cut inside a DHT between scans",
         framed().segment(0xDA, {0}).bytes({1, 2}).marker(0xC4).u16be(20).fill(5, 0),
         "error(4)\nerror(1)\n"},
        {"cut inside an SOS length", framed().marker(0xDA).u8(0), "error(4)\nerror(1)\n"},
        {"cut length before the frame", ByteBuilder().marker(0xD8).marker(0xDB).u8(0),
         "error(2) - 0xFFDB\n"},
        {"cut length after the frame", framed().marker(0xDB).u8(0), "error(4)\nerror(1)\n"},
        {"length 0", ByteBuilder().marker(0xD8).marker(0xE0).u16be(0).fill(8, 1),
         "error(2) - 0xFFE0\n"},
        {"length 1", framed().marker(0xE0).u16be(1).fill(8, 1), "error(4)\nerror(1)\n"},
        {"body past the end", ByteBuilder().marker(0xD8).marker(0xFE).u16be(100).fill(10, 1),
         "error(2) - 0xFFFE\n"},
        {"body past the end after the frame", framed().marker(0xC4).u16be(100).fill(10, 1),
         "error(4)\nerror(1)\n"},
        {"frame header cut",
         ByteBuilder().marker(0xD8).marker(0xC0).u16be(17).u8(8).u16be(8).u16be(8),
         "SOF end error(5)\nerror(1)\n"},
    };
    for (const Case& c : cases) {
        Parsed parsed = parse(c.input);
        // For the cases with an empty message the null root is the one sign of failure, so both
        // checks are needed.
        EXPECT_EQ(parsed.root, nullptr) << c.name;
        EXPECT_EQ(parsed.err, c.message) << c.name;
    }
}

// A run of data needs a node like any segment: without one the scan fails
// as a segment that cannot be read.
TEST(ScannerTest, FailsWhenNoNodeIsLeftForARunOfData) {
    // Starts at the length field of SOF0, not at its marker, because parseScan takes over at that
    // point. The length 11 is the field's own 2 bytes plus the 9 frame bytes.
    const Bytes fromLength = ByteBuilder()
                                 .u16be(11)
                                 .bytes({8, 0, 8, 0, 8, 1, 1, 0x11, 0})  // frame fields
                                 .segment(0xDA, {0})
                                 .bytes({0x12, 0x34});
    ByteCursor input(fromLength.data(), fromLength.size());
    Node root;
    NodeBudget budget(1);  // enough for the SOS segment only
    const ScanSetup setup{{}, budget};
    testing::internal::CaptureStderr();
    // Called directly so that the test can hand in a budget this small and see the fault before
    // any caller adds to it.
    const Fault failure = parseScan(input, root, setup);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(failure.status(), Status::Rejected);
    // Through parseInput the same failure would be followed by error(1). That line is added above
    // parseScan, so it is absent here.
    EXPECT_EQ(codeLinesOf(failure), "error(4)\n");
}

// A parse prints nothing: its failure carries the lines the one-file form
// prints, innermost first, each with the reason the batch and --json add.
TEST(ScannerTest, FailureCarriesItsLinesInOrderWithTheirReasons) {
    struct Case {
        const char* name;
        Bytes input;
        // Innermost failure first. An empty list means a rejection that carries no line, as for a
        // file that ends after an FF before the frame.
        std::vector<CodeLine> lines;
    };
    const std::string endsInFrame = "the file ends inside the frame header: the file is cut off";
    const std::string endsInMarker = "the file ends inside a marker: the file is cut off";
    // In the cut frame the length 11 promises 9 bytes but 7 follow. The component's identifier is
    // read and its sampling byte is missing, which gives error(7). The reason belongs to that
    // inner line, and the error(1) around it has none.
    const Case cases[] = {
        {"not a JPEG file",
         {'h', 'i'},
         {{"SOI not found!",
           "the file does not begin with a JPEG marker (FF D8): it is not a JPEG file"}}},
        {"frame cut in its components",
         ByteBuilder().marker(0xD8).marker(0xC0).u16be(11).bytes({8, 0, 8, 0, 8, 1, 1}),
         {{"SOF end error(7)", endsInFrame}, {"error(1)", ""}}},
        {"lone FF after the frame",
         framed().u8(0xFF),
         {{"error(3)", endsInMarker}, {"error(1)", ""}}},
        {"ends after an FF before the frame", ByteBuilder().marker(0xD8).u8(0xFF), {}},
    };
    for (const Case& c : cases) {
        // Names the case in each failure message below, so the single checks need not repeat it.
        SCOPED_TRACE(c.name);
        NodeBudget budget;
        const ScanSetup setup{{}, budget};
        ByteCursor input(c.input.data(), c.input.size());
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        // Uses parseJpeg instead of the parse() helper, since the helper keeps just the printed
        // text and would lose the reason of each line.
        Expected<std::unique_ptr<Node>> root = parseJpeg(input, setup);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_FALSE(root.ok());
        EXPECT_EQ(root.fault().status(), Status::Rejected);
        const std::vector<CodeLine>& lines = root.fault().codes();
        // The sizes must agree before the loop, which indexes both lists with the same i.
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, c.lines[i].text);
            EXPECT_EQ(lines[i].reason, c.lines[i].reason);
        }
    }
}

// Scan data that begins with a stuffed FF, and a file cut inside its scan
// data, come back byte for byte.
TEST(ScannerTest, RewritesScanDataAsReadWhereverItStartsOrEnds) {
    const Bytes stuffedFirst = framed()
                                   .segment(0xDA, {1, 1, 0, 0, 0x3F, 0})
                                   .bytes({0xFF, 0x00, 0xFF, 0x00, 0x12, 0xFF, 0xD0, 0x34})
                                   .marker(0xD9);
    // Ends on a bare FF with no EOI after it. The writer must neither add an EOI nor drop or
    // complete that last byte.
    const Bytes cut = framed().segment(0xDA, {1, 1, 0, 0, 0x3F, 0}).bytes({0x56, 0xFF, 0x00, 0xFF});
    for (const Bytes& file : {stuffedFirst, cut}) {
        Parsed parsed = parse(file);
        ASSERT_NE(parsed.root, nullptr) << parsed.err;
        EXPECT_EQ(writeNode(*parsed.root), file);
    }
}

TEST(ScannerTest, RewritesStreamsWithoutApp1ByteForByte) {
    const Bytes frame = minimalFrameHeader();
    // Covers segment lengths that the writer has to work out again from the bodies: the empty
    // comment must come back with length 2, which counts nothing but the field itself.
    const Bytes file = ByteBuilder()
                           .marker(0xD8)
                           .segment(0xE0, ByteBuilder().text("JFIF").u8(0).fill(9, 1))
                           .segment(0xFE, {})  // an empty comment keeps its length field
                           .bytes(Bytes(frame.begin() + 2, frame.end()))  // after its SOI
                           .build();
    Parsed parsed = parse(file);
    ASSERT_NE(parsed.root, nullptr) << parsed.err;
    EXPECT_EQ(writeNode(*parsed.root), file);
}

// Fill bytes before every kind of marker, in both phases, come back where
// they stood.
TEST(ScannerTest, RewritesFillBytesWhereTheyStand) {
    // Five of the six fill runs stand outside scan data and become nodes of their own. The last
    // one follows 0x11 inside the scan and stays part of that data.
    const Bytes file = ByteBuilder()
                           .marker(0xD8)
                           .bytes({0xFF, 0xFF})
                           .segment(0xE2, {1, 2})
                           .u8(0xFF)
                           .segment(0xDB, {0})
                           .bytes({0xFF, 0xFF, 0xFF})
                           .segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0})
                           .u8(0xFF)
                           .segment(0xC4, {7})
                           .u8(0xFF)
                           .segment(0xDA, {0})
                           .bytes({0x11, 0xFF, 0xFF})
                           .marker(0xD9);
    Parsed parsed = parse(file);
    ASSERT_NE(parsed.root, nullptr) << parsed.err;
    // SOI, E2, DB, C0, C4, DA and EOI are 7 nodes, the fill runs before E2, DB, C0, C4 and DA are
    // 5, and the scan data with its two trailing FFs is 1, so 13.
    EXPECT_EQ(parsed.root->childCount(), 13u);
    EXPECT_EQ(writeNode(*parsed.root), file);
}

TEST(ScannerTest, TellsFillRunsFromOtherRawData) {
    struct Case {
        Bytes data;
        bool fill;
    };
    // A fill run has at least one byte and holds nothing but 0xFF, so the empty node and mixed
    // runs such as 12 FF are not fill.
    const Case cases[] = {
        {{0xFF}, true},        {{0xFF, 0xFF, 0xFF}, true}, {{}, false},
        {{0xFF, 0x00}, false}, {{0x12, 0xFF}, false},      {{0xFF, 0xD0}, false},
    };
    for (const Case& c : cases) {
        Node raw;
        raw.appendData(c.data.data(), c.data.size());
        EXPECT_EQ(isFillRun(raw), c.fill) << c.data.size();
        // The same bytes as the body of a real segment must not count as fill, whatever they are:
        // the node's code matters as well as its data.
        Node segment(0xFFFE);
        segment.appendData(c.data.data(), c.data.size());
        EXPECT_FALSE(isFillRun(segment));
    }
}

TEST(ScannerTest, TakesLongRunsOfScanDataWhole) {
    ByteBuilder file = framed().segment(0xDA, {0});
    Bytes scan(1 << 20);
    for (std::size_t i = 0; i < scan.size(); ++i) {
        // The remainder is at most 250, so the pattern itself can't form a marker. The FFs in the
        // run are the two planted below.
        scan[i] = static_cast<std::uint8_t>((i * 131) % 251);  // never 0xFF
    }
    // Plants a stuffed FF 00 and a restart marker FF D3 deep inside the run. Both belong to the
    // scan data, so a scan that stopped at either would split the node.
    scan[1000] = 0xFF;
    scan[1001] = 0x00;
    scan[5000] = 0xFF;
    scan[5001] = 0xD3;
    file.bytes(scan).marker(0xD9);
    Parsed parsed = parse(file);
    ASSERT_NE(parsed.root, nullptr);
    // SOI, SOF0, SOS, one data node and EOI. A higher count would mean that the megabyte was
    // broken up.
    ASSERT_EQ(parsed.root->childCount(), 5u);
    Node* data = parsed.root->childAt(3);
    EXPECT_EQ(data->code, 0);
    EXPECT_EQ(Bytes(data->data(), data->data() + data->size()), scan);
}

// A loaded file lends its scan data to the raw-data node instead of copying
// it, and the tree stays whole after the input buffer is gone (AddressSanitizer
// reports any read of released memory).
TEST(ScannerTest, LoadedScanDataIsSharedAndOutlivesTheInput) {
    ByteBuilder file = framed();
    file.segment(0xDA, {1, 1, 0, 0, 0x3F, 0});  // SOS: one component
    // Six bytes a thousand times make the 6000 bytes expected below, with a stuffed FF and a
    // restart marker in each round.
    for (int i = 0; i < 1000; ++i) {
        file.bytes({0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3});
    }
    file.marker(0xD9);
    TempDir dir;
    writeFile(dir.file("in.jpg"), file);

    std::unique_ptr<Node> root;
    // Address of the loaded bytes, noted while the buffer exists. It is compared later but never
    // read through, as the buffer object is gone by then.
    const std::uint8_t* block = nullptr;
    {
        // The inner scope is the point of the test: it destroys the buffer before the tree is
        // looked at.
        InputBuffer input;
        ASSERT_TRUE(input.load(dir.file("in.jpg").c_str()));
        block = input.data();
        root = parseInput(input);
    }
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), 5u);
    const Node& scan = *root->childAt(3);
    EXPECT_EQ(scan.code, 0);
    EXPECT_EQ(scan.size(), 6000u);
    // A data pointer inside the loaded block, from its start to below start plus file size, shows
    // that the node shares the bytes. A copy would lie elsewhere.
    EXPECT_GE(scan.data(), block);
    EXPECT_LT(scan.data(), block + file.size());
    // Reads all the shared bytes after the buffer has gone, which is where a node that did not
    // keep them alive would show up.
    EXPECT_EQ(writeNode(*root), file.build());
}

// Application segments go to the reader of their n; a segment without one is
// kept as its body, a reader that refuses fails the scan as an unreadable
// segment, and every node comes from the budget the caller gives.
int appReaderCalls = 0;

// Takes the segment whole into one node of its own code with an empty body.
bool readAsMarkerOnly(ByteCursor& input, Node& parent, NodeBudget& budget) {
    // Counted before anything can fail, so a call that ends in a refusal still shows in the count.
    ++appReaderCalls;
    if (!budget.take()) {
        return false;
    }
    // The cursor stands at the length field, with the marker already consumed by the scanner.
    const std::uint16_t length = input.readU16BE();
    // The order of the checks matters: a length below 2 must be ruled out before 2 is subtracted
    // from it.
    if (input.failed() || length < 2 || !input.has(length - 2)) {
        return false;
    }
    // Moves past the body so that the scan goes on at the next marker. Without it the body byte 3
    // would turn up as a raw run before EOI.
    input.skip(length - 2);
    // The empty body sets this result apart from the default, which would keep the byte 3.
    parent.addChild(std::make_unique<Node>(0xFFE5));
    return true;
}

bool refuse(ByteCursor&, Node&, NodeBudget&) {
    ++appReaderCalls;
    return false;
}

TEST(ScannerTest, HandsApplicationSegmentsToTheirReaders) {
    struct Case {
        const char* name;
        // Placed in slot 5 of the reader table, the slot for 0xFFE5. Null means that the segment
        // has no reader.
        SegmentReader app5;
        // The number of nodes the parse may take, the root included.
        std::size_t budget;
        std::vector<Top> expected;  // empty: rejected
        const char* err;
        int calls;
    };
    // APP1 has no reader in any case, so it shows beside APP5 that a body is still kept when
    // another slot is filled.
    const Bytes input =
        ByteBuilder().marker(0xD8).segment(0xE1, {1, 2}).segment(0xE5, {3}).marker(0xD9);
    // With a budget of 1 the root uses up the only node, so the failure names SOI, 0xFFD8, and no
    // reader is reached. With 3 the reader is called, finds the budget empty and returns false,
    // which the scanner reports like any other refusal.
    const Case cases[] = {
        {"no readers: bodies kept",
         nullptr,
         100,
         {{0xFFD8, {}}, {0xFFE1, {1, 2}}, {0xFFE5, {3}}, {0xFFD9, {}}},
         "",
         0},
        {"APP5 to its reader",
         readAsMarkerOnly,
         100,
         {{0xFFD8, {}}, {0xFFE1, {1, 2}}, {0xFFE5, {}}, {0xFFD9, {}}},
         "",
         1},
        {"reader refuses", refuse, 100, {}, "error(2) - 0xFFE5\n", 1},
        // Root, SOI and APP1 fit; the reader finds no node left for APP5.
        {"budget passed in", readAsMarkerOnly, 3, {}, "error(2) - 0xFFE5\n", 1},
        {"no node for the root", nullptr, 1, {}, "error(2) - 0xFFD8\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteCursor buffer(input.data(), input.size());
        // A fresh budget for each case, since taking nodes uses it up.
        NodeBudget budget(c.budget);
        ScanSetup setup{.budget = budget};
        setup.appReaders[5] = c.app5;
        // The counter is shared by both readers and outlives a case, so it is reset before each
        // parse.
        appReaderCalls = 0;
        testing::internal::CaptureStderr();
        Parsed parsed;
        Expected<std::unique_ptr<Node>> root = parseJpeg(buffer, setup);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (root.ok()) {
            // Moved into a Parsed so that top() can be used on a tree that did not come from
            // parse().
            parsed.root = std::move(*root);
        } else {
            parsed.err = codeLinesOf(root.fault());
        }
        EXPECT_EQ(appReaderCalls, c.calls);
        EXPECT_EQ(parsed.err, c.err);
        // An empty list can stand for rejection because an accepted input has at least its SOI
        // node.
        if (c.expected.empty()) {
            EXPECT_EQ(parsed.root, nullptr);
        } else {
            ASSERT_NE(parsed.root, nullptr);
            EXPECT_EQ(parsed.top(), c.expected);
        }
    }
}

}  // namespace

}  // namespace jpegnorm
