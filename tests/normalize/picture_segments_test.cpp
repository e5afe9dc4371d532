/*
 * Tests how APP1 segments are told apart and which of them a picture keeps. The cases build Node
 * objects by hand from an identifier and a body, so no JPEG file is read. One test extracts the
 * GUID a packet names, one checks the segment kinds, and the last puts five segments under one
 * root and asks a PictureSegments made from it about each.
 */
#include "normalize/picture_segments.h"

#include <gtest/gtest.h>

#include <string>

#include "jpeg/markers.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

// The body goes in with its size, not as a C string, so the NUL bytes inside identifiers and
// headers survive.
std::unique_ptr<Node> app1With(const std::string& body) {
    auto node = std::make_unique<Node>(kMarkerApp1);
    node->hasLengthField = true;
    node->appendData(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    return node;
}

// The explicit count keeps the NUL that ends the identifier: 28 characters and the NUL make 29.
// Built from the bare literal, the string would stop before it.
const std::string kXmpId("http://ns.adobe.com/xap/1.0/\0", 29);
const std::string kExtensionId("http://ns.adobe.com/xmp/extension/\0", 35);
// Both letter cases occur, so a reader that took only one of them, or changed the case, would fail
// the comparison.
const std::string kGuid = "0123456789ABCDEF0123456789abcdef";

// xmpNote:HasExtendedXMP as XMP writers put it: an attribute in either quote,
// or an element; anything but 32 hexadecimal digits names nothing.
TEST(PictureSegmentsTest, ReadsTheGuidAPacketNames) {
    struct Case {
        const char* name;
        std::string body;
        std::string guid;
    };
    const Case cases[] = {
        {"attribute", kXmpId + "<d xmpNote:HasExtendedXMP=\"" + kGuid + "\"/>", kGuid},
        {"single quotes", kXmpId + "<d xmpNote:HasExtendedXMP='" + kGuid + "'/>", kGuid},
        {"element", kXmpId + "<xmpNote:HasExtendedXMP>" + kGuid + "</xmpNote:HasExtendedXMP>",
         kGuid},
        {"none", kXmpId + "<d xmp:Rating='3'/>", ""},
        {"too short", kXmpId + "<d xmpNote:HasExtendedXMP='0123'/>", ""},
        {"not hexadecimal", kXmpId + "<d xmpNote:HasExtendedXMP='" + std::string(32, 'G') + "'/>",
         ""},
        {"cut at the name", kXmpId + "<d xmpNote:HasExtendedXMP", ""},
        {"not an XMP packet", kExtensionId + kGuid + "HasExtendedXMP='" + kGuid + "'", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extendedXmpGuid(*app1With(c.body)), c.guid);
    }
}

// The APP1 kinds by their identifiers; a body cut inside an extension's
// header is no extension.
TEST(PictureSegmentsTest, KnowsFlirAndExtensionSegments) {
    // Behind the GUID stand two big-endian four-byte numbers, the full length (16 here) and the
    // offset of this portion (0), so the header takes 32 + 8 = 40 bytes.
    const std::string header = kGuid + std::string("\0\0\0\x10\0\0\0\0", 8);
    EXPECT_TRUE(isFlirSegment(*app1With(std::string("FLIR\0\1\0\0FFF\0", 12))));
    // Shares four letters with the identifier but has a T where the accepted body has a NUL.
    EXPECT_FALSE(isFlirSegment(*app1With("FLIRT")));
    EXPECT_TRUE(isXmpExtensionSegment(*app1With(kExtensionId + header + "<x/>")));
    EXPECT_TRUE(isXmpExtensionSegment(*app1With(kExtensionId + header)));
    EXPECT_FALSE(isXmpExtensionSegment(*app1With(kExtensionId + kGuid)));
    EXPECT_FALSE(isXmpExtensionSegment(*app1With(kXmpId + "<x/>")));
    // The same FLIR start under APP2: the marker code has to count as well as the bytes.
    Node app2(kMarkerApp2);
    const std::string flir("FLIR\0\1\0\0", 8);
    app2.appendData(reinterpret_cast<const std::uint8_t*>(flir.data()), flir.size());
    EXPECT_FALSE(isFlirSegment(app2));
}

// Which XMP segments of a file the picture keeps.
TEST(PictureSegmentsTest, KeepsThePacketsOfThePictureWithTheirExtension) {
    const std::string other = "FEDCBA9876543210FEDCBA9876543210";
    auto extension = [&](const std::string& guid, const std::string& portion) {
        return app1With(kExtensionId + guid + std::string("\0\0\0\x40\0\0\0\0", 8) + portion);
    };
    Node root;
    Node* depth = root.addChild(app1With(
        kXmpId + "<d xmlns:GDepth='http://ns.google.com/photos/1.0/depthmap/' "
                 "xmpNote:HasExtendedXMP='" +
        kGuid + "'/>"));
    Node* ownPart = root.addChild(extension(kGuid, "<GDepth:Data>...</GDepth:Data>"));
    Node* otherPart = root.addChild(extension(other, "<x/>"));
    Node* plain = root.addChild(app1With(kXmpId + "<d xmp:Rating='3'/>"));
    Node* flir = root.addChild(app1With(std::string("FLIR\0\1\0\0", 8)));
    // The first packet declares GDepth and names kGuid, which brings in the extension of that
    // GUID. No packet names the other GUID.
    const PictureSegments picture(root);
    EXPECT_TRUE(picture.contains(*depth));
    EXPECT_TRUE(picture.contains(*ownPart));
    EXPECT_FALSE(picture.contains(*otherPart));
    EXPECT_FALSE(picture.contains(*plain));
    EXPECT_TRUE(picture.contains(*flir));
}

}  // namespace

}  // namespace jpegnorm
