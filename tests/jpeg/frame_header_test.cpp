#include "jpeg/frame_header.h"

#include <gtest/gtest.h>

#include "io/input_buffer.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

struct Result {
    std::unique_ptr<FrameHeader> frame;
    std::string err;
};

// Parses a frame header given from its length field on.
Result parse(const Bytes& fromLength) {
    InputBuffer input;
    input.assign(fromLength.data(), fromLength.size());
    testing::internal::CaptureStderr();
    Result result;
    result.frame = parseFrameHeader(input);
    result.err = testing::internal::GetCapturedStderr();
    return result;
}

// What the frame header writes as a top-level segment.
Bytes written(std::unique_ptr<FrameHeader> frame) {
    Node root;
    root.addChild(std::move(frame));
    return writeNode(root);
}

TEST(FrameHeaderTest, ParsesFieldsAndWritesThemBack) {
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

TEST(FrameHeaderTest, ComponentCountZeroHasNoComponents) {
    Result r = parse({0x00, 0x08, 0x08, 0x00, 0x01, 0x00, 0x02, 0x00});
    ASSERT_NE(r.frame, nullptr);
    EXPECT_EQ(written(std::move(r.frame)),
              (Bytes{0xFF, 0xC0, 0x00, 0x08, 0x08, 0x00, 0x01, 0x00, 0x02, 0x00}));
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
        {"four components", {0x00, 0x14, 8, 0, 1, 0, 1, 4}, "Too many components(4)\n"},
        {"no identifier", {0x00, 0x11, 8, 0, 1, 0, 1, 1}, "SOF end error(6)\n"},
        {"identifier 0", {0x00, 0x11, 8, 0, 1, 0, 1, 1, 0, 0x11, 0}, "Wrong ID(0)!\n"},
        {"identifier R", {0x00, 0x11, 8, 0, 1, 0, 1, 1, 0x52, 0x11, 0}, "Wrong ID(82)!\n"},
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
