// The whole description of a camera-shaped tree, byte for byte.
#include <gtest/gtest.h>

#include "describe_helpers.h"
#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "jpeg/frame_header.h"
#include "jpeg/markers.h"

namespace jpegnorm {

namespace {

// The zero and line-feed bytes matter here: a side file written as a C string would end at the
// first, and one written as translated text could change the second.
const Bytes kThumbnail = {0xFF, 0xD8, 0x00, 0x0A, 0xFF, 0xD9};
const Bytes kDqtBody = {0x00, 0x10, 0x0B, 0x0C};
const Bytes kDhtBody = {0x00, 0x00, 0x01, 0x05, 0x01, 0x01};
const Bytes kSosBody = {0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
const Bytes kScanData = {0xF8, 0xFF, 0x00, 0x2A, 0x0A, 0x0D, 0x1A};  // FF 00 and line ends stay raw

// `type` sets only the entry's own field; the callers that give values name the type again when
// they make the IfdValues.
std::unique_ptr<IfdEntry> entry(std::uint16_t tag, std::uint16_t type) {
    return std::make_unique<IfdEntry>(tag, type);
}

// IFD0 (make, resolution, Exif pointer with its sub-IFD) and IFD1 (compression
// and the thumbnail entries), big-endian.
std::unique_ptr<ExifSegment> exifSegment() {
    // Each node is filled first and then moved into its parent, so the local pointers are empty
    // afterwards and must not be used again.
    auto exif = std::make_unique<ExifSegment>();
    exif->exifHeader = {0x45, 0x78, 0x69, 0x66, 0x00, 0x00};
    exif->byteOrder = kBigEndian;
    exif->tagMark = 42;

    auto ifd0 = std::make_unique<Ifd>();
    auto make = entry(0x010F, kTypeAscii);
    // The closing zero is counted in size(), so it is an element too and shows up as &#00; in the
    // expected text. The escapes hold two hex digits: '&' is 0x26 and gives &#26;, '<' is 0x3C and
    // gives &#3C;.
    const Bytes text = {'A', '&', '<', 'B', 0};
    make->values = IfdValues(kTypeAscii, text.data(), text.size());
    ifd0->addChild(std::move(make));
    auto resolution = entry(0x011A, kTypeRational);
    resolution->values = IfdValues(kTypeRational);
    resolution->values.append(Fraction{72, 1});
    ifd0->addChild(std::move(resolution));
    auto subIfd = std::make_unique<Ifd>();
    auto version = entry(0x9000, kTypeUndefined);
    // Undefined bytes are listed as two-digit hex with commas, so these come out as 30,32,32,30.
    const Bytes digits = {0x30, 0x32, 0x32, 0x30};
    version->values = IfdValues(kTypeUndefined, digits.data(), digits.size());
    subIfd->addChild(std::move(version));
    auto width = entry(kTagPixelXDimension, kTypeLong);
    width->values = IfdValues(kTypeLong);
    width->values.append(640);
    subIfd->addChild(std::move(width));
    // The pointer entry gets no values. Its element holds the nested directory from its child and
    // no offset number.
    auto pointer = entry(kTagExifIfdPointer, kTypeLong);
    pointer->addChild(std::move(subIfd));
    ifd0->addChild(std::move(pointer));
    exif->addChild(std::move(ifd0));

    auto ifd1 = std::make_unique<Ifd>();
    auto compression = entry(0x0103, kTypeShort);
    compression->values = IfdValues(kTypeShort);
    compression->values.append(6);
    ifd1->addChild(std::move(compression));
    // The thumbnail hangs on this entry as data, not as a value, so the element holds a DATA line.
    // Its file is _1_1_1_0.dat: child 1 of the root, directory 1, entry 1, then item 0 within the
    // entry.
    ifd1->addChild(withData(entry(kTagJpegInterchangeFormat, kTypeLong), kThumbnail));
    // With neither values nor data this entry still gets an element, an empty one; no length is
    // worked out from the thumbnail beside it.
    ifd1->addChild(entry(kTagJpegInterchangeFormatLength, kTypeLong));
    exif->addChild(std::move(ifd1));
    return exif;
}

std::unique_ptr<FrameHeader> frameHeader() {
    auto frame = std::make_unique<FrameHeader>();
    frame->precision = 8;
    frame->width = 640;
    frame->height = 480;
    frame->componentCount = 1;
    // The order is id, horizontal factor, vertical factor, table. The id does not appear in the
    // description.
    frame->components[0] = {1, 1, 1, 0};
    return frame;
}

// The order of the children is part of the expected result, because a child's position starts its
// side-file name. SOI is 0, Exif 1, DQT 2, the frame 3, DHT 4, SOS 5, the scan data 6 and EOI 7.
// Adding or moving a child renames the files of those after it.
std::unique_ptr<Node> cameraTree() {
    auto root = std::make_unique<Node>();
    root->addChild(std::make_unique<Node>(kMarkerSoi));
    root->addChild(exifSegment());
    root->addChild(segment(kMarkerDqt, kDqtBody));
    root->addChild(frameHeader());
    root->addChild(segment(kMarkerDht, kDhtBody));
    root->addChild(segment(kMarkerSos, kSosBody));
    // Code 0 marks raw bytes without a marker, which become a bare DATA line with no element
    // around it.
    root->addChild(segment(0, kScanData));
    root->addChild(std::make_unique<Node>(kMarkerEoi));
    return root;
}

// The odd layout inside IFDEntry is deliberate in this comparison: a nested IFD or DATA line
// starts on the same line as the opening tag with its full indentation, and the closing tag then
// stands at column 0.
const char* const kExpected =
    "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
    "<JPEG>\n"
    "  <SOI />\n"
    "  <APP1>\n"
    "    <exifheader>45,78,69,66,00,00</exifheader>\n"
    "    <endian>MM(Big Endian)</endian>\n"
    "    <tagmark>42</tagmark>\n"
    "    <IFD>\n"
    "      <IFDEntry id=\"#010F\" type=\"2\">A&#26;&#3C;B&#00;</IFDEntry>\n"
    "      <IFDEntry id=\"#011A\" type=\"5\">72/1</IFDEntry>\n"
    "      <IFDEntry id=\"#8769\" type=\"4\">        <IFD>\n"
    "          <IFDEntry id=\"#9000\" type=\"7\">30,32,32,30</IFDEntry>\n"
    "          <IFDEntry id=\"#A002\" type=\"4\">640</IFDEntry>\n"
    "        </IFD>\n"
    "</IFDEntry>\n"
    "    </IFD>\n"
    "    <IFD>\n"
    "      <IFDEntry id=\"#0103\" type=\"3\">6</IFDEntry>\n"
    "      <IFDEntry id=\"#0201\" type=\"4\">        <DATA file=\"_1_1_1_0.dat\" />\n"
    "</IFDEntry>\n"
    "      <IFDEntry id=\"#0202\" type=\"4\"></IFDEntry>\n"
    "    </IFD>\n"
    "  </APP1>\n"
    "  <DQT>\n"
    "    <DATA file=\"_2_0.dat\" />\n"
    "  </DQT>\n"
    "  <SOF>\n"
    "    <precision>8</precision>\n"
    "    <width>640</width>\n"
    "    <height>480</height>\n"
    "    <component>\n"
    "      <v>1</v>\n"
    "      <h>1</h>\n"
    "      <t>0</t>\n"
    "    </component>\n"
    "  </SOF>\n"
    "  <DHT>\n"
    "    <DATA file=\"_4_0.dat\" />\n"
    "  </DHT>\n"
    "  <SOS>\n"
    "    <DATA file=\"_5_0.dat\" />\n"
    "  </SOS>\n"
    "  <DATA file=\"_6_0.dat\" />\n"
    "  <EOI />\n"
    "</JPEG>\n";

// The frame header is child 3 and has no data, so no name starts with _3. Maps are compared whole,
// so a missing file, an extra one or a differing byte each fails the test.
const std::map<std::string, Bytes> kExpectedFiles = {
    {"_1_1_1_0.dat", kThumbnail}, {"_2_0.dat", kDqtBody},  {"_4_0.dat", kDhtBody},
    {"_5_0.dat", kSosBody},       {"_6_0.dat", kScanData},
};

TEST(DocumentTest, DescribesCameraTreeByteForByte) {
    auto root = cameraTree();
    TempDir dir;
    // The XML text goes to a separate temporary directory inside describe, so `dir` receives side
    // files only and can be compared as a whole.
    const Description description = describe(*root, dir.path());
    EXPECT_TRUE(description.ok);
    EXPECT_EQ(description.text, kExpected);
    EXPECT_EQ(filesIn(dir.path()), kExpectedFiles);
}

// Both runs share one tree and one directory, so this covers state left in the nodes as well as
// files left on disk.
TEST(DocumentTest, SecondDescriptionIsIdenticalAndReplacesSideFiles) {
    auto root = cameraTree();
    TempDir dir;
    const Description first = describe(*root, dir.path());
    // A stale, longer file of the same name must be replaced, not overwritten in part.
    writeFile(dir.file("_2_0.dat"), Bytes(64, 0xEE));
    // kDqtBody is 4 bytes and the planted file 64. If the file were opened without being cut to
    // zero length, 60 bytes of 0xEE would remain behind the new data and the last check would
    // fail.
    const Description second = describe(*root, dir.path());
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.text, first.text);
    EXPECT_EQ(filesIn(dir.path()), kExpectedFiles);
}

}  // namespace

}  // namespace jpegnorm
