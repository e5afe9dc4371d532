// APP1 segments through the real executable: what happens to the ones that
// are not Exif data, and to a segment cut by the end of the file.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace jpegnorm {

namespace {

const Bytes kExifId = {'E', 'x', 'i', 'f', 0, 0};

// An XMP packet as Adobe's XMP specification part 3 puts it in APP1: the
// namespace identifier with its terminating zero, then the packet.
Bytes xmpBody() {
    return ByteBuilder()
        .text("http://ns.adobe.com/xap/1.0/")
        .u8(0)
        .text(
            "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
            "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>");
}

// Big-endian Exif data with IFD0 holding Make "Jn".
Bytes exifBody() {
    const std::uint8_t o = 1;
    return ByteBuilder()
        .bytes(kExifId)
        .text("MM")
        .u16(42, o)
        .u32(8, o)
        .u16(1, o)
        .u16(0x010F, o)
        .u16(2, o)
        .u32(3, o)
        .text("Jn")
        .u8(0)
        .u8(0)
        .u32(0, o);
}

// SOI, `segments`, then the rest of the minimal stream (tables, frame, scan).
Bytes streamWith(const Bytes& segments) {
    const Bytes frame = minimalFrameHeader();
    return ByteBuilder()
        .bytes(Bytes(frame.begin(), frame.begin() + 2))
        .bytes(segments)
        .bytes(Bytes(frame.begin() + 2, frame.end()));
}

ProcessResult runTool(const TempDir& dir, const Bytes& input) {
    writeFile(dir.file("in.jpg"), input);
    return runProcess({toolPath("jpegnorm"), dir.file("in.jpg"), dir.file("out.jpg")});
}

// A file without Exif data is not the tool's to reshape: its XMP, comments and
// every other segment come back byte for byte.
TEST(App1SegmentsTest, FileWithXmpButNoExifComesBackByteForByte) {
    TempDir dir;
    const Bytes input =
        streamWith(ByteBuilder()
                       .segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0})
                       .segment(0xE1, xmpBody())
                       .segment(0xFE, {'c'})
                       .segment(0xE1, xmpBody()));
    const ProcessResult run = runTool(dir, input);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir.file("out.jpg")), input);
}

// With Exif data the XMP packet goes, wherever it stands, and the Exif APP1
// leads behind SOI.
TEST(App1SegmentsTest, XmpBesideExifDataIsDropped) {
    TempDir dir;
    const Bytes input = streamWith(
        ByteBuilder().segment(0xE1, xmpBody()).segment(0xE1, exifBody()).segment(0xE1, xmpBody()));
    const ProcessResult run = runTool(dir, input);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir.file("out.jpg")), streamWith(ByteBuilder().segment(0xE1, exifBody())));
}

// A segment whose length runs past the end of the file means the file is cut:
// the image behind it is missing, so the input is rejected, not shortened.
TEST(App1SegmentsTest, App1RunningPastTheEndOfTheFileIsRejected) {
    const Bytes body = exifBody();
    const Bytes cases[] = {
        ByteBuilder().marker(0xD8).marker(0xE1).u16be(0x4000).bytes(body),
        ByteBuilder().marker(0xD8).marker(0xE1).u16be(0x4000).bytes(xmpBody()),
        ByteBuilder().marker(0xD8).marker(0xE1).u8(0x40),
    };
    for (const Bytes& input : cases) {
        TempDir dir;
        const ProcessResult run = runTool(dir, input);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "error(2) - 0xFFE1\n");
        EXPECT_FALSE(fileExists(dir.file("out.jpg")));
    }
}

}  // namespace

}  // namespace jpegnorm
