/*
 * Checks the XML element written for a frame header: its precision, width and height, then one
 * component element per component. Frames are either filled in by hand or parsed from segment
 * bytes, then passed to describe, whose text is compared with lines built by componentLines. The
 * frames with exact texts are first added to a root, since their place in the tree sets the
 * indentation. The last test instead gives a frame a component count beyond its capacity and
 * counts the elements.
 */
#include <gtest/gtest.h>

#include "describe_helpers.h"
#include "io/byte_cursor.h"
#include "jpeg/frame_header.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

// The arguments follow the output order, vertical before horizontal, which is the reverse of the
// order in FrameHeader's components. The indentation is fixed for a frame directly under the root.
std::string componentLines(int v, int h, int t) {
    return "    <component>\n      <v>" + std::to_string(v) + "</v>\n      <h>" +
           std::to_string(h) + "</h>\n      <t>" + std::to_string(t) + "</t>\n    </component>\n";
}

TEST(FrameHeaderXmlTest, ListsComponentsVerticalFactorFirst) {
    Node root;
    auto frame = std::make_unique<FrameHeader>();
    frame->precision = 8;
    frame->width = 65535;
    frame->height = 1;
    frame->componentCount = 3;
    // The first component has h 2 and v 1, so it is expected as componentLines(1, 2, 0). The third
    // has h 1 and v 2 and gives componentLines(2, 1, 1); swapped factors would fail on both.
    frame->components = {{{1, 2, 1, 0}, {2, 1, 1, 1}, {3, 1, 2, 1}}};  // id, h, v, t
    root.addChild(std::move(frame));
    TempDir dir;
    const Description description = describe(*root.childAt(0), dir.path());
    EXPECT_TRUE(description.ok);
    EXPECT_EQ(description.text,
              "  <SOF>\n    <precision>8</precision>\n    <width>65535</width>\n"
              "    <height>1</height>\n" +
                  componentLines(1, 2, 0) + componentLines(1, 1, 1) + componentLines(2, 1, 1) +
                  "  </SOF>\n");
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

// A CMYK frame as the scanner reads it: four component elements, in the
// order read.
TEST(FrameHeaderXmlTest, ListsEveryComponentOfAFourComponentFrame) {
    // The length 0x0014 is 20: 8 bytes up to the component count and 4 components of 3 bytes.
    // Height comes before width, 16 then 32. In the factor byte the high half is horizontal, so
    // 0x12 for 'K' means h 1 and v 2.
    const Bytes fromLength = {0x00, 0x14, 8,    0x00, 0x10, 0x00, 0x20, 4,   'C',  0x22,
                              0,    'M',  0x11, 1,    'Y',  0x11, 1,    'K', 0x12, 2};
    ByteCursor input(fromLength.data(), fromLength.size());
    Expected<std::unique_ptr<FrameHeader>> frame = parseFrameHeader(input);
    // A fatal check, because the frame is dereferenced and moved from below.
    ASSERT_TRUE(frame.ok());
    Node root;
    root.addChild(std::move(*frame));
    TempDir dir;
    const Description description = describe(*root.childAt(0), dir.path());
    EXPECT_TRUE(description.ok);
    EXPECT_EQ(description.text,
              "  <SOF>\n    <precision>8</precision>\n    <width>32</width>\n"
              "    <height>16</height>\n" +
                  componentLines(2, 2, 0) + componentLines(1, 1, 1) + componentLines(1, 1, 1) +
                  componentLines(2, 1, 2) + "  </SOF>\n");
}

// The count field can exceed the fixed component array, so the writer has to stop at
// kMaxComponents instead of reading past the end.
TEST(FrameHeaderXmlTest, ListsNoMoreComponentsThanItHolds) {
    FrameHeader frame;
    frame.componentCount = 200;
    TempDir dir;
    const Description description = describe(frame, dir.path());
    std::size_t count = 0;
    // Searching again from at + 1 steps past the match just found; starting from `at` would find
    // it forever.
    for (std::size_t at = description.text.find("<component>"); at != std::string::npos;
         at = description.text.find("<component>", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, static_cast<std::size_t>(FrameHeader::kMaxComponents));
}

}  // namespace

}  // namespace jpegnorm
