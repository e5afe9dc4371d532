// Elements of the base node, side-file naming and side-file failures.
#include <gtest/gtest.h>

#include <functional>

#include "describe_helpers.h"
#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "jpeg/markers.h"

namespace jpegnorm {

namespace {

// One tree and its full description. `build` fills an empty root, and `files` must list everything
// the side directory holds afterwards, so an empty map asserts that no file was made.
struct Case {
    const char* name;
    std::function<void(Node& root)> build;
    const char* body;  // the lines between <JPEG> and </JPEG>
    std::map<std::string, Bytes> files;
};

// Keep the exif case last: DescribingLeavesTheTreeAsItWas picks it by position and relies on its
// shape.
const Case kCases[] = {
    {"segment without data is one self-closing line",
     [](Node& root) {
         root.addChild(std::make_unique<Node>(kMarkerSoi));
         auto empty = std::make_unique<Node>(0xFFE5);
         empty->hasLengthField = true;  // read with length field 2: still no DATA
         root.addChild(std::move(empty));
     },
     "  <SOI />\n  <APP5 />\n",
     {}},
    {"segment without a name is a MARKER element",
     [](Node& root) {
         // SOF2 has no element name of its own, so its code is given in the id attribute and its
         // bytes are treated as plain data.
         root.addChild(segment(kMarkerSof2, {0x08, 0x00}));
     },
     "  <MARKER id=\"#FFC2\">\n    <DATA file=\"_0_0.dat\" />\n  </MARKER>\n",
     {{"_0_0.dat", {0x08, 0x00}}}},
    {"raw data at depth 1 is a bare DATA line",
     [](Node& root) {
         root.addChild(segment(0, {0xFF, 0x00, 0x12}));
     },
     "  <DATA file=\"_0_0.dat\" />\n",
     {{"_0_0.dat", {0xFF, 0x00, 0x12}}}},
    {"side-file names count earlier siblings with or without data",
     [](Node& root) {
         // These two siblings have no data but still use up positions 0 and 1, which makes the
         // comment segment's file _2_0.dat.
         root.addChild(std::make_unique<Node>(kMarkerSoi));
         root.addChild(std::make_unique<Node>(0xFFD0));
         root.addChild(segment(kMarkerCom, {'h', 'i'}));
     },
     "  <SOI />\n  <RST0 />\n  <COM>\n    <DATA file=\"_2_0.dat\" />\n  </COM>\n",
     {{"_2_0.dat", {'h', 'i'}}}},
    {"a child's name follows its parent's DATA line",
     [](Node& root) {
         // The parent's own data takes position 0 inside it, so its children are 1 and 2. Each
         // child's data is item 0 of that child, hence _0_1_0.dat and _0_2_0.dat.
         auto parent = segment(kMarkerApp0 + 11, {1});
         parent->addChild(segment(0, {2}));
         parent->addChild(segment(0, {3}));
         root.addChild(std::move(parent));
     },
     "  <APP11>\n    <DATA file=\"_0_0.dat\" />\n    <DATA file=\"_0_1_0.dat\" />\n"
     "    <DATA file=\"_0_2_0.dat\" />\n  </APP11>\n",
     {{"_0_0.dat", {1}}, {"_0_1_0.dat", {2}}, {"_0_2_0.dat", {3}}}},
    {"exif data follows its directories, entry data follows children and values",
     [](Node& root) {
         // Positions are given out in the order things are written. The exif node writes
         // directories 0 and 1 first, so its data is _0_2. The first directory writes its data
         // first as _0_0_0, which makes the pointer entry number 1. In that entry the nested
         // directory is 0, the values 5 and 6 are 1 and 2, and the data is 3, hence _0_0_1_3.
         auto exif = withData(std::make_unique<ExifSegment>(), {9});
         auto ifd = withData(std::make_unique<Ifd>(), {8});
         auto pointer = std::make_unique<IfdEntry>(kTagGpsIfdPointer, kTypeLong);
         pointer->addChild(std::make_unique<Ifd>());
         // The values are bytes while the entry says long. The type attribute comes from the
         // entry, so it stays 4.
         pointer->values = IfdValues(kTypeByte);
         pointer->values.append(5);
         pointer->values.append(6);
         // The temporary lives until the end of this statement, so its pointer is valid for the
         // whole call.
         pointer->appendData(Bytes{7}.data(), 1);
         ifd->addChild(std::move(pointer));
         exif->addChild(std::move(ifd));
         exif->addChild(std::make_unique<Ifd>());
         root.addChild(std::move(exif));
     },
     "  <APP1>\n"
     "    <exifheader>00,00,00,00,00,00</exifheader>\n"
     "    <endian>II(Little Endian)</endian>\n"
     "    <tagmark>0</tagmark>\n"
     "    <IFD>\n"
     "      <DATA file=\"_0_0_0.dat\" />\n"
     "      <IFDEntry id=\"#8825\" type=\"4\">        <IFD>\n"
     "        </IFD>\n"
     "5,6        <DATA file=\"_0_0_1_3.dat\" />\n"
     "</IFDEntry>\n"
     "    </IFD>\n"
     "    <IFD>\n"
     "    </IFD>\n"
     "    <DATA file=\"_0_2.dat\" />\n"
     "  </APP1>\n",
     {{"_0_0_0.dat", {8}}, {"_0_0_1_3.dat", {7}}, {"_0_2.dat", {9}}}},
};

TEST(NodeXmlTest, DescribesElementsAndNamesSideFiles) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Node root;
        c.build(root);
        // A new directory for each case, as names such as _0_0.dat recur and files of an earlier
        // case would spoil the comparison.
        TempDir dir;
        const Description description = describe(root, dir.path());
        EXPECT_TRUE(description.ok);
        EXPECT_EQ(description.text, std::string("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
                                                "<JPEG>\n") +
                                        c.body + "</JPEG>\n");
        EXPECT_EQ(filesIn(dir.path()), c.files);
    }
}

// The description keeps its state to itself: a tree described twice, or a
// part of it described on its own in between, reads the same each time.
TEST(NodeXmlTest, DescribingLeavesTheTreeAsItWas) {
    const Case& c = kCases[std::size(kCases) - 1];  // built from the leaves up
    Node root;
    c.build(root);
    TempDir first;
    const Description once = describe(root, first.path());
    TempDir part;
    // Describes the first directory alone, between the two full runs. It has its own output
    // directory so its files cannot hide ones missing from the second full run.
    EXPECT_TRUE(describe(*root.childAt(0)->childAt(0), part.path()).ok);
    TempDir second;
    const Description twice = describe(root, second.path());
    EXPECT_TRUE(once.ok && twice.ok);
    EXPECT_EQ(twice.text, once.text);
    EXPECT_EQ(filesIn(second.path()), c.files);
    // A part alone is indented and named as where it stands in the tree.
    EXPECT_EQ(filesIn(part.path()),
              (std::map<std::string, Bytes>{{"_0_0_0.dat", {8}}, {"_0_0_1_3.dat", {7}}}));
}

// Guards against a fixed-size path buffer in the writer.
TEST(NodeXmlTest, SideFilePathsHaveNoLengthLimit) {
    TempDir base;
    std::string dir = base.path();
    for (int level = 0; level < 6; ++level) {
        // Each level adds 201 characters, so six add 1206 to the base path. A single name stays at
        // 200, since file systems commonly limit one name to 255 bytes.
        dir += "/" + std::string(200, static_cast<char>('a' + level));
    }
    ASSERT_TRUE(std::filesystem::create_directories(dir));
    // Makes sure the path really is long; with a short one the test would pass without proving
    // anything.
    ASSERT_GT(dir.size(), 1200u);
    Node root;
    root.addChild(segment(kMarkerCom, {'x'}));
    EXPECT_TRUE(describe(root, dir).ok);
    EXPECT_EQ(readFile(dir + "/_0_0.dat"), Bytes{'x'});
}

TEST(NodeXmlTest, UnwritableSideFileFailsNamingIt) {
    TempDir base;
    // This directory is not created, so opening a side file in it fails. The XML text is
    // unaffected because describe writes it to a directory of its own.
    const std::string dir = base.file("missing");
    Node root;
    root.addChild(std::make_unique<Node>(kMarkerSoi));
    auto exif = std::make_unique<ExifSegment>();
    auto ifd = std::make_unique<Ifd>();
    // The failing data sits three levels down, so the failure has to travel up through entry,
    // directory and exif node to the result. Its name _1_0_0_0 is root child 1, directory 0, entry
    // 0, item 0.
    ifd->addChild(
        withData(std::make_unique<IfdEntry>(kTagJpegInterchangeFormat, kTypeLong), {0xFF, 0xD8}));
    exif->addChild(std::move(ifd));
    root.addChild(std::move(exif));
    root.addChild(std::make_unique<Node>(kMarkerEoi));

    // Capturing starts just before the call and ends before the checks, so the text compared is
    // what the description itself printed.
    testing::internal::CaptureStderr();
    const Description description = describe(root, dir);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(description.ok);
    EXPECT_EQ(err, "cannot write '" + dir + "/_1_0_0_0.dat': No such file or directory\n");
    // The description stops at the failing node.
    EXPECT_EQ(description.text.find("EOI"), std::string::npos);
}

}  // namespace

}  // namespace jpegnorm
