// The metadata of a turned picture: tiff:Orientation in each XMP form
// writers use becomes 1 and nothing else of the packet changes; the other
// picture a file may carry is named; what lies behind the EOI is taken out.

#include "normalize/orientation.h"

#include <gtest/gtest.h>

#include <string>

#include "jpeg/markers.h"
#include "test_support.h"

namespace jpegnorm {
namespace {

// Builds small node trees by hand and checks what turnMetadata, furtherPicture and takeAfterImage
// make of them. Each root starts with a SOI node, so the segment under test sits at child 1.
// segment() turns a marker code and a byte string into a node and bodyOf() reads one back, which
// lets the tables state input and result as plain strings. The length 29 counts the 28 characters
// of the URI and the NUL behind them, which the literal alone would lose.
const std::string kXmpId("http://ns.adobe.com/xap/1.0/\0", 29);

std::unique_ptr<Node> segment(std::uint16_t code, const std::string& body) {
    auto node = std::make_unique<Node>(code);
    node->hasLengthField = true;
    node->appendData(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    return node;
}

// The size is passed along, so a NUL inside a body is compared too and does not end the string.
std::string bodyOf(const Node& node) {
    return std::string(reinterpret_cast<const char*>(node.data()), node.size());
}

TEST(OrientationTest, XmpOrientationBecomesOneInEachForm) {
    struct Case {
        const char* name;
        std::string packet;
        std::string expected;
    };
    // The old values differ from case to case while the turn stays the same, so the new value
    // cannot be derived from the old one: it is 1 for all of them.
    const Case cases[] = {
        {"attribute", "<d tiff:Orientation=\"6\" tiff:Make=\"X\"/>",
         "<d tiff:Orientation=\"1\" tiff:Make=\"X\"/>"},
        {"single quotes", "<d tiff:Orientation='8'/>", "<d tiff:Orientation='1'/>"},
        {"spaced", "<d tiff:Orientation = \"3\"/>", "<d tiff:Orientation = \"1\"/>"},
        {"element", "<tiff:Orientation>7</tiff:Orientation>",
         "<tiff:Orientation>1</tiff:Orientation>"},
        {"element with more behind it",
         "<r><tiff:Orientation>6</tiff:Orientation>\n<tiff:Make>X</tiff:Make></r>",
         "<r><tiff:Orientation>1</tiff:Orientation>\n<tiff:Make>X</tiff:Make></r>"},
        {"two packets' worth", "<a tiff:Orientation='2'/><tiff:Orientation>5</tiff:Orientation>",
         "<a tiff:Orientation='1'/><tiff:Orientation>1</tiff:Orientation>"},
        {"upright already", "<d tiff:Orientation=\"1\"/>", "<d tiff:Orientation=\"1\"/>"},
        {"none", "<d tiff:Make=\"X\"/>", "<d tiff:Make=\"X\"/>"},
    };
    for (const Case& c : cases) {
        Node root;
        root.addChild(std::make_unique<Node>(kMarkerSoi));
        root.addChild(segment(kMarkerApp1, kXmpId + c.packet));
        // A comment that says the same is no XMP: it stays as it is.
        root.addChild(segment(kMarkerCom, c.packet));
        turnMetadata(root, PictureTurn{true, true, false, 64, 32}, nullptr);
        EXPECT_EQ(bodyOf(*root.childAt(1)), kXmpId + c.expected) << c.name;
        // Whether the node is edited in place or replaced, the one in this slot has to point back
        // to the root.
        EXPECT_EQ(root.childAt(1)->parent(), &root) << c.name;
        EXPECT_EQ(bodyOf(*root.childAt(2)), c.packet) << c.name;
    }
}

// JFIF 1.02: the densities change places with a transposition only.
TEST(OrientationTest, JfifDensitiesChangePlacesWithATransposition) {
    // The length 14 is needed because the body holds NULs. The densities are two big-endian pairs,
    // 00 48 (72) and 00 90 (144), and a swap exchanges the pairs, not single bytes.
    const std::string jfif("JFIF\0\1\2\0\0\x48\0\x90\0\0", 14);  // 72 x 144 dots
    const std::string swapped("JFIF\0\1\2\0\0\x90\0\x48\0\0", 14);
    for (const bool transpose : {true, false}) {
        Node root;
        root.addChild(std::make_unique<Node>(kMarkerSoi));
        root.addChild(segment(kMarkerApp0, jfif));
        // One of the first two flags is set in each round, and the densities may move only when it
        // is the first.
        turnMetadata(root, PictureTurn{transpose, !transpose, false, 64, 32}, nullptr);
        EXPECT_EQ(bodyOf(*root.childAt(1)), transpose ? swapped : jfif) << transpose;
    }
}

TEST(OrientationTest, NamesAnotherPictureOfTheFile) {
    struct Case {
        const char* name;
        std::uint16_t code;
        std::string body;
        std::string expected;
    };
    // The last two cases reuse the marker codes of the ones above, so neither APP2 nor an APP1
    // with the XMP identifier is enough: the body decides. Bodies with NULs carry their length.
    const Case cases[] = {
        {"MPF", kMarkerApp2, std::string("MPF\0MM\0*", 8), "MPF images"},
        {"gain map", kMarkerApp2, std::string("urn:iso:std:iso:ts:21496:-1\0", 28), "a gain map"},
        {"FLIR", kMarkerApp1, std::string("FLIR\0\1\2", 7), "FLIR thermal data"},
        {"depth map", kMarkerApp1,
         kXmpId + "<x xmlns:GDepth='http://ns.google.com/photos/1.0/depthmap/' GDepth:Data='x'/>",
         "an XMP depth map or original image"},
        {"an ICC profile is none", kMarkerApp2, std::string("ICC_PROFILE\0\1\1", 14), ""},
        {"a plain XMP packet is none", kMarkerApp1, kXmpId + "<x xmp:Rating='3'/>", ""},
    };
    for (const Case& c : cases) {
        Node root;
        root.addChild(std::make_unique<Node>(kMarkerSoi));
        root.addChild(segment(c.code, c.body));
        root.addChild(std::make_unique<Node>(kMarkerEoi));
        EXPECT_EQ(std::string(furtherPicture(root)), c.expected) << c.name;
    }
}

TEST(OrientationTest, TakesWhatLiesBehindTheImage) {
    Node root;
    root.addChild(std::make_unique<Node>(kMarkerSoi));
    root.addChild(std::make_unique<Node>(kMarkerEoi));
    Node* trailer = root.addChild(segment(0, "padding"));
    Node::Children behind = takeAfterImage(root);
    // Stops the test here on a wrong count, since the next line reads element 0.
    ASSERT_EQ(behind.size(), 1u);
    // The node itself is handed over, not a copy; `behind` owns it now, which keeps the raw
    // pointer valid.
    EXPECT_EQ(behind[0].get(), trailer);
    EXPECT_EQ(root.childCount(), 2u);
    // SOI and EOI are still in the tree, and a second call finds nothing more to take.
    EXPECT_TRUE(takeAfterImage(root).empty());
}

}  // namespace
}  // namespace jpegnorm
