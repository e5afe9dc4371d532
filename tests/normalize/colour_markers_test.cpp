/*
 * Checks how JFIF and Adobe segments are recognised and when a decoder's choice of colour space
 * hangs on them. Small builders make segment bodies and frames, and the main test assembles a tree
 * of SOI, colour markers and a frame for each case, then asks for one yes or no. Frames come in
 * two forms, a parsed FrameHeader for SOF0 and a plain node holding body bytes for SOF1 and SOF2,
 * so component identifiers have to be found in both.
 */
#include "normalize/colour_markers.h"

#include <gtest/gtest.h>

#include "jpeg/frame_header.h"
#include "jpeg/markers.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

constexpr std::uint16_t kMarkerApp2 = 0xFFE2;  // ICC profile

std::unique_ptr<Node> segment(std::uint16_t code, const Bytes& body) {
    auto node = std::make_unique<Node>(code);
    node->appendData(body.data(), body.size());
    return node;
}

// Adobe TN 5116: "Adobe", version, flags0, flags1, transform.
Bytes adobe(std::uint8_t transform) {
    // Twelve bytes: 5 for the name, three 16-bit fields and the transform as the last byte, at
    // index 11. A body that stops sooner carries no transform, which the case built from the name
    // and version alone relies on.
    return ByteBuilder().text("Adobe").u16be(100).u16be(0).u16be(0).u8(transform);
}

// JFIF 1.02: "JFIF\0", version 1.02, units, density, no thumbnail.
Bytes jfif() {
    return ByteBuilder().text("JFIF").u8(0).u16be(0x0102).u8(0).u16be(1).u16be(1).u8(0).u8(0);
}

// T.81 B.2.2 frame body: P, Y, X, Nf, then Ci, Hi|Vi, Tqi.
Bytes frameBody(std::initializer_list<std::uint8_t> ids) {
    // Three bytes follow per identifier, so {1, 2, 3} gives 6 + 9 = 15 bytes for an 8 x 8 frame.
    // The count byte is taken from the list, which keeps Nf in step with the components.
    ByteBuilder body;
    body.u8(8).u16be(8).u16be(8).u8(static_cast<unsigned>(ids.size()));
    for (std::uint8_t id : ids) {
        body.u8(id).u8(0x11).u8(0);
    }
    return body;
}

// A parsed SOF0 frame whose identifiers count up from `firstId`.
std::unique_ptr<Node> sof0(int components, int firstId = 1) {
    auto frame = std::make_unique<FrameHeader>();
    frame->componentCount = static_cast<std::uint8_t>(components);
    for (int i = 0; i < components; ++i) {
        frame->components[static_cast<std::size_t>(i)].id = static_cast<std::uint8_t>(firstId + i);
    }
    return frame;
}

// Marker code and identifier must both match: JFXX in APP0 and a JFIF body in APP1 are refused.
// For Adobe the name alone is enough, even when the fields after it are absent.
TEST(ColourMarkersTest, RecognisesJfifAndAdobeByIdentifier) {
    EXPECT_TRUE(isJfifSegment(*segment(kMarkerApp0, jfif())));
    EXPECT_FALSE(isJfifSegment(*segment(kMarkerApp0, ByteBuilder().text("JFXX").u8(0))));
    EXPECT_FALSE(isJfifSegment(*segment(kMarkerApp1, jfif())));
    EXPECT_TRUE(isAdobeSegment(*segment(kMarkerApp14, adobe(0))));
    EXPECT_TRUE(isAdobeSegment(*segment(kMarkerApp14, ByteBuilder().text("Adobe"))));
    EXPECT_FALSE(isAdobeSegment(*segment(kMarkerApp14, ByteBuilder().text("Ducky"))));
}

TEST(ColourMarkersTest, KeepsThemWhereTheDecodersColourSpaceDependsOnThem) {
    enum Frame {
        kSof0With3,
        kSof0With1,
        kSof0Ids012,
        kSof0With4,
        kSof1Rgb,
        kSof1Ycc,
        kSof2With4,
        kNoFrame,
        kCutFrame
    };
    struct Case {
        const char* name;
        Frame frame;
        std::vector<std::pair<std::uint16_t, Bytes>> markers;
        // True when removing the markers could change the colours a decoder shows, or when the
        // frame cannot settle the question.
        bool depends;
    };
    // With identifiers 1, 2, 3 a decoder assumes YCbCr anyway, so JFIF or Adobe transform 1 adds
    // nothing, while transform 0 contradicts that assumption. Four components depend on Adobe but
    // not on JFIF, and a single component on neither. A missing or cut frame counts as dependent
    // when a colour marker is present.
    const Case cases[] = {
        {"no colour markers", kSof1Rgb, {{kMarkerApp2, {1, 2}}}, false},
        {"JFIF, YCbCr identifiers", kSof0With3, {{kMarkerApp0, jfif()}}, false},
        {"Adobe transform 1, YCbCr identifiers", kSof0With3, {{kMarkerApp14, adobe(1)}}, false},
        {"Adobe transform 0 says RGB", kSof0With3, {{kMarkerApp14, adobe(0)}}, true},
        {"Adobe transform 2", kSof1Ycc, {{kMarkerApp14, adobe(2)}}, true},
        {"Adobe without transform flag",
         kSof0With3,
         {{kMarkerApp14, ByteBuilder().text("Adobe").u16be(100)}},
         true},
        {"one of two Adobe segments says RGB",
         kSof0With3,
         {{kMarkerApp14, adobe(0)}, {kMarkerApp14, adobe(1)}},
         true},
        // Without the JFIF marker libjpeg reads 'R','G','B' as RGB.
        {"JFIF, RGB identifiers", kSof1Rgb, {{kMarkerApp0, jfif()}}, true},
        {"Adobe transform 1, RGB identifiers", kSof1Rgb, {{kMarkerApp14, adobe(1)}}, true},
        {"four components with Adobe", kSof2With4, {{kMarkerApp14, adobe(0)}}, true},
        {"four components, JFIF only", kSof2With4, {{kMarkerApp0, jfif()}}, false},
        // Identifiers 0, 1, 2 (older cameras): libjpeg guesses YCbCr for
        // identifiers it does not know, other decoders need JFIF to say so.
        {"identifiers 0, 1, 2 with JFIF", kSof0Ids012, {{kMarkerApp0, jfif()}}, true},
        {"identifiers 0, 1, 2 with Adobe transform 1",
         kSof0Ids012,
         {{kMarkerApp14, adobe(1)}},
         true},
        {"SOF0 with four components and Adobe", kSof0With4, {{kMarkerApp14, adobe(2)}}, true},
        {"SOF0 with four components, JFIF only", kSof0With4, {{kMarkerApp0, jfif()}}, false},
        {"grey frame", kSof0With1, {{kMarkerApp14, adobe(0)}, {kMarkerApp0, jfif()}}, false},
        {"no frame", kNoFrame, {{kMarkerApp14, adobe(1)}}, true},
        {"frame body cut before its identifiers", kCutFrame, {{kMarkerApp0, jfif()}}, true},
    };
    for (const Case& c : cases) {
        Node root;
        root.addChild(std::make_unique<Node>(kMarkerSoi));
        // The markers go in ahead of the frame, so the answer is not known when the first of them
        // is met; it needs the frame that stands further on.
        for (const auto& [code, body] : c.markers) {
            root.addChild(segment(code, body));
        }
        switch (c.frame) {
            case kSof0With3:
                root.addChild(sof0(3));
                break;
            case kSof0With1:
                root.addChild(sof0(1));
                break;
            case kSof0Ids012:
                root.addChild(sof0(3, 0));
                break;
            case kSof0With4:
                root.addChild(sof0(4));
                break;
            case kSof1Rgb:
                root.addChild(segment(kMarkerSof1, frameBody({'R', 'G', 'B'})));
                break;
            case kSof1Ycc:
                root.addChild(segment(kMarkerSof1, frameBody({1, 2, 3})));
                break;
            case kSof2With4:
                root.addChild(segment(kMarkerSof2, frameBody({1, 2, 3, 4})));
                break;
            case kNoFrame:
                break;
            case kCutFrame:
                // The body announces three components but ends after the first identifier byte, 7
                // bytes where 15 are due, so the identifiers cannot be read in full.
                root.addChild(segment(kMarkerSof2, {8, 0, 8, 0, 8, 3, 1}));
                break;
        }
        EXPECT_EQ(colourDependsOnMarkers(root), c.depends) << c.name;
    }
}

}  // namespace

}  // namespace jpegnorm
