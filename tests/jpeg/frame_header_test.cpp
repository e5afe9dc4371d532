#include "jpeg/frame_header.h"

#include <gtest/gtest.h>

#include "io/byte_cursor.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

struct Result {
    std::unique_ptr<FrameHeader> frame;
    std::string err;
};

// Parses a frame header given from its length field on.
Result parse(const Bytes& fromLength) {
    ByteCursor input(fromLength.data(), fromLength.size());
    // The parse prints nothing: its failure carries the lines.
    testing::internal::CaptureStderr();
    Result result;
    Expected<std::unique_ptr<FrameHeader>> frame = parseFrameHeader(input);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (frame.ok()) {
        result.frame = std::move(*frame);
    } else {
        EXPECT_EQ(frame.fault().status(), Status::Rejected);
        result.err = codeLinesOf(frame.fault());
    }
    return result;
}

// What the frame header writes as a top-level segment.
Bytes written(std::unique_ptr<FrameHeader> frame) {
    // The root adds no bytes of its own, so the output is the frame alone, marker included.
    Node root;
    root.addChild(std::move(frame));
    return writeNode(root);
}

TEST(FrameHeaderTest, ParsesFieldsAndWritesThemBack) {
    // Length 0x11 is 17: 2 for the field itself, 6 for precision, size and count, and 3 for each
    // of 3 components. Height 0x01E0 is 480 and width 0x0280 is 640; sampling 0x22 splits into h 2
    // in the high nibble and v 2 in the low one.
    const Bytes body = {0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03, 0x01,
                        0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    Result r = parse(body);
    ASSERT_NE(r.frame, nullptr) << r.err;
    EXPECT_EQ(r.frame->precision, 8);
    EXPECT_EQ(r.frame->height, 480);
    EXPECT_EQ(r.frame->width, 640);
    ASSERT_EQ(r.frame->componentCount, 3);
    EXPECT_EQ(r.frame->components[0].h, 2);
    EXPECT_EQ(r.frame->components[0].v, 2);
    EXPECT_EQ(r.frame->components[0].t, 0);
    EXPECT_EQ(r.frame->components[2].h, 1);
    EXPECT_EQ(r.frame->components[2].t, 1);
    // length() counts the length field but not the marker, so it is 17 while the written frame
    // takes 19 bytes.
    EXPECT_EQ(r.frame->length(), 17);
    Bytes expected = {0xFF, 0xC0};
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(written(std::move(r.frame)), expected);
}

TEST(FrameHeaderTest, KeepsComponentOrderAndIdentifiersAsRead) {
    // Components listed 1, 3, 2: the scan headers refer to them by these
    // identifiers, so they are written back as read.
    const Bytes body = {0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03, 0x01,
                        0x21, 0x00, 0x03, 0x11, 0x01, 0x02, 0x12, 0x01};
    Result r = parse(body);
    ASSERT_NE(r.frame, nullptr) << r.err;
    EXPECT_EQ(r.frame->components[0].h, 2);  // 0x21: h 2, v 1
    EXPECT_EQ(r.frame->components[0].v, 1);
    Bytes expected = {0xFF, 0xC0};
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(written(std::move(r.frame)), expected);
}

// T.81 B.2.2 allows any identifier 0 to 255; encoders write 1 to 3 (JFIF),
// 0 to 2 (older cameras), 'R','G','B' and four components for CMYK or YCCK.
TEST(FrameHeaderTest, AcceptsAnyIdentifierAndUpToFourComponents) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> ids;
    };
    const Case cases[] = {
        {"grey", {1}},
        {"identifiers 0, 1, 2", {0, 1, 2}},
        {"'R', 'G', 'B'", {0x52, 0x47, 0x42}},
        {"CMYK 1 to 4", {1, 2, 3, 4}},
        {"'C', 'M', 'Y', 'K'", {0x43, 0x4D, 0x59, 0x4B}},
        {"identifier 255 and 0", {255, 0}},
        // T.81 B.2.2 wants them unique, but decoders take a repeated one
        // (libjpeg matches scan components by position then).
        {"identifier 7 twice", {7, 7}},
        {"identifier 1 three times", {1, 1, 1}},
    };
    for (const Case& c : cases) {
        ByteBuilder body;
        body.u16be(8 + 3 * static_cast<unsigned>(c.ids.size())).u8(8).u16be(16).u16be(32);
        body.u8(static_cast<unsigned>(c.ids.size()));
        for (std::size_t i = 0; i < c.ids.size(); ++i) {
            body.u8(c.ids[i]).u8(i == 0 ? 0x22 : 0x11).u8(i == 0 ? 0 : 1);
        }
        Result r = parse(body);
        ASSERT_NE(r.frame, nullptr) << c.name << ": " << r.err;
        ASSERT_EQ(r.frame->componentCount, c.ids.size()) << c.name;
        for (std::size_t i = 0; i < c.ids.size(); ++i) {
            EXPECT_EQ(r.frame->components[i].id, c.ids[i]) << c.name;
        }
        Bytes expected = {0xFF, 0xC0};
        expected.insert(expected.end(), body.build().begin(), body.build().end());
        EXPECT_EQ(written(std::move(r.frame)), expected) << c.name;
    }
}

TEST(FrameHeaderTest, RejectsWithItsMessages) {
    struct Case {
        const char* name;
        Bytes fromLength;
        const char* message;
    };
    const Case cases[] = {
        {"no length", {0x00}, "SOF end error!\n"},
        {"no precision", {0x00, 0x11}, "SOF end error(2)\n"},
        {"no height", {0x00, 0x11, 8, 0}, "SOF end error(3)\n"},
        {"no width", {0x00, 0x11, 8, 0, 1, 0}, "SOF end error(4)\n"},
        {"no count", {0x00, 0x11, 8, 0, 1, 0, 1}, "SOF end error(5)\n"},
        // More components than the header holds (T.81 allows 255 in a
        // sequential frame; no encoder writes more than 4), and none at all.
        {"five components", {0x00, 0x17, 8, 0, 1, 0, 1, 5}, "Too many components(5)\n"},
        {"255 components", {0x02, 0xFD, 8, 0, 1, 0, 1, 255}, "Too many components(255)\n"},
        {"no components", {0x00, 0x08, 8, 0, 1, 0, 1, 0}, "Too many components(0)\n"},
        {"no identifier", {0x00, 0x11, 8, 0, 1, 0, 1, 1}, "SOF end error(6)\n"},
        // What T.81 B.2.2 forbids of a component, printed with its Ci.
        {"repeated identifier, cut",
         {0x00, 0x0E, 8, 0, 1, 0, 1, 2, 0, 0x11, 0, 0},
         "SOF end error(7)\n"},
        {"horizontal factor 0", {0x00, 0x0B, 8, 0, 1, 0, 1, 1, 1, 0x01, 0}, "Wrong ID(1)!\n"},
        {"vertical factor 0", {0x00, 0x0B, 8, 0, 1, 0, 1, 1, 2, 0x10, 0}, "Wrong ID(2)!\n"},
        {"horizontal factor 5", {0x00, 0x0B, 8, 0, 1, 0, 1, 1, 0x52, 0x51, 0}, "Wrong ID(82)!\n"},
        {"vertical factor 5", {0x00, 0x0B, 8, 0, 1, 0, 1, 1, 3, 0x15, 0}, "Wrong ID(3)!\n"},
        {"Tq 4", {0x00, 0x0B, 8, 0, 1, 0, 1, 1, 0, 0x11, 4}, "Wrong ID(0)!\n"},
        {"no sampling", {0x00, 0x11, 8, 0, 1, 0, 1, 1, 1}, "SOF end error(7)\n"},
        {"no table", {0x00, 0x11, 8, 0, 1, 0, 1, 1, 1, 0x11}, "SOF end error(9)\n"},
    };
    for (const Case& c : cases) {
        Result r = parse(c.fromLength);
        EXPECT_EQ(r.frame, nullptr) << c.name;
        EXPECT_EQ(r.err, c.message) << c.name;
    }
}

}  // namespace

}  // namespace jpegnorm
