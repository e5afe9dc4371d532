#include "tree/node.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace jpegnorm {

namespace {

std::unique_ptr<Node> segmentWith(std::uint16_t code, const Bytes& body) {
    auto node = std::make_unique<Node>(code);
    node->appendData(body.data(), body.size());
    return node;
}

TEST(NodeTest, WritesMarkersSegmentsAndRawData) {
    Node root;
    root.addChild(std::make_unique<Node>(0xFFD8));
    root.addChild(segmentWith(0xFFE0, {1, 2, 3}));
    root.addChild(segmentWith(0, {0xAB, 0xCD}));  // raw data: bytes only
    root.addChild(std::make_unique<Node>(0xFFD9));
    EXPECT_EQ(writeNode(root),
              (Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x05, 1, 2, 3, 0xAB, 0xCD, 0xFF, 0xD9}));
}

TEST(NodeTest, RootWithoutChildrenWritesNothing) {
    Node root;
    EXPECT_TRUE(writeNode(root).empty());
    EXPECT_EQ(root.childCount(), 0u);
}

TEST(NodeTest, EmptyBodyKeepsItsLengthField) {
    Node root;
    auto empty = std::make_unique<Node>(0xFFE5);
    empty->hasLengthField = true;
    root.addChild(std::move(empty));
    EXPECT_EQ(writeNode(root), (Bytes{0xFF, 0xE5, 0x00, 0x02}));
}

TEST(NodeTest, LengthCountsBodyAndLengthField) {
    Node withData(0xFFDB);
    const Bytes ten(10, 7);
    withData.appendData(ten.data(), ten.size());
    EXPECT_EQ(withData.length(), 12);
    Node bare(0xFFD8);
    EXPECT_EQ(bare.length(), 0);
}

// A node's JPEG form depends on its code alone, not on where or when it was
// attached: a segment built below a detached parent, one put into its slot
// by hand and one written on its own all carry their marker.
TEST(NodeTest, FormDoesNotDependOnTheOrderOfBuilding) {
    Node root;
    auto group = std::make_unique<Node>();      // no code: only its children are written
    group->addChild(segmentWith(0xFFE2, {4}));  // attached while its parent is detached
    root.addChild(std::move(group));
    root.children().push_back(segmentWith(0xFFFE, {5}));  // into its slot by hand
    EXPECT_EQ(writeNode(root), (Bytes{0xFF, 0xE2, 0x00, 0x03, 4, 0xFF, 0xFE, 0x00, 0x03, 5}));
    Node* grandchild = root.childAt(0)->childAt(0);
    EXPECT_EQ(grandchild->parent(), root.childAt(0));
    EXPECT_EQ(writeNode(*grandchild), (Bytes{0xFF, 0xE2, 0x00, 0x03, 4}));
}

TEST(NodeTest, SegmentTooLongForItsLengthFieldIsRefused) {
    Node root;
    const Bytes body(70000, 0);
    root.addChild(segmentWith(0xFFDB, body));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(writeNode(root).empty());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too long"), std::string::npos);
}

// Shared data reads like owned data; the first append takes a copy and lets
// the block go.
TEST(NodeTest, SharedDataIsCopiedOnAppend) {
    const std::uint8_t bytes[] = {0xAB, 0xCD, 0xEF};
    // The array lives on the stack, so the deleter does nothing; the shared_ptr is there for its
    // use count.
    auto block = std::shared_ptr<const std::uint8_t>(bytes, [](const std::uint8_t*) {});
    Node raw;
    raw.shareData(block, bytes + 1, 2);
    EXPECT_EQ(raw.data(), bytes + 1);
    EXPECT_EQ(raw.size(), 2u);
    // One owner is `block`, the other the node.
    EXPECT_EQ(block.use_count(), 2);

    const std::uint8_t more[] = {0x01};
    raw.appendData(more, 1);
    EXPECT_EQ(Bytes(raw.data(), raw.data() + raw.size()), (Bytes{0xCD, 0xEF, 0x01}));
    EXPECT_EQ(block.use_count(), 1);

    // A node that has data already appends the shared bytes as a copy.
    raw.shareData(block, bytes, 1);
    EXPECT_EQ(Bytes(raw.data(), raw.data() + raw.size()), (Bytes{0xCD, 0xEF, 0x01, 0xAB}));
    EXPECT_EQ(block.use_count(), 1);
}

}  // namespace

}  // namespace jpegnorm
