#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace jpegnorm {

class OutputStream;

// Largest value of a 16-bit segment length field (T.81 B.1.1.4).
inline constexpr std::int64_t kMaxSegmentLength = 0xFFFF;

// A node of the parsed file: the root, a marker segment, a run of raw bytes
// between markers, or (through subclasses) the frame header, the EXIF segment,
// a directory, a directory entry or a typed value. Its XML description is
// written from the outside, by the layer above every node class (xml/).
class Node {
  public:
    using Children = std::vector<std::unique_ptr<Node>>;

    explicit Node(std::uint16_t code = 0) : code(code) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    virtual ~Node();

    // JPEG form: marker, length field and body, then the children. A node
    // without a code (the root, a run of raw data) writes no marker and no
    // length field, only its data and its children. Returns false when a
    // child refused to be written (a segment too long for its length field);
    // stream failures are remembered by the stream itself.
    virtual bool write(OutputStream& stream);
    // Bytes this node contributes to the length field of its enclosing
    // structure: body plus the two bytes of its own length field, plus children.
    virtual std::int64_t length();
    // Form inside a TIFF structure; the base ignores the byte order.
    virtual bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder);

    virtual const std::uint8_t* data() const { return shared_ ? shared_->bytes : bytes_.data(); }
    virtual std::size_t size() const { return shared_ ? shared_->count : bytes_.size(); }
    virtual Node* parent() const { return parent_; }
    virtual void setParent(Node* node) { parent_ = node; }
    virtual std::size_t childCount() const { return children_.size(); }
    virtual Node* childAt(std::size_t index) const { return children_[index].get(); }
    virtual Children& children() { return children_; }

    // Takes ownership of `child`, which becomes the last child.
    Node* addChild(std::unique_ptr<Node> child);
    void appendData(const std::uint8_t* bytes, std::size_t count);
    // Makes room for `count` more data bytes without changing the data.
    void reserveData(std::size_t count);
    // Makes the `count` bytes at `bytes`, which lie in `block`, the data of a
    // node that has none, without copying them; the node keeps `block` alive.
    // The scan data of a camera file is most of the file: sharing it with the
    // input saves a copy and as much memory. `appendData` and `reserveData`
    // copy shared data into the node first.
    void shareData(std::shared_ptr<const std::uint8_t> block, const std::uint8_t* bytes,
                   std::size_t count);

    std::uint16_t code;
    // A marker segment read with a length field keeps one on output even when
    // its body is empty (length field 2), so the stream stays well formed.
    bool hasLengthField = false;

  protected:
    std::vector<std::uint8_t> bytes_;
    Node* parent_ = nullptr;
    Children children_;

  private:
    struct SharedData {
        std::shared_ptr<const std::uint8_t> block;
        const std::uint8_t* bytes;
        std::size_t count;
    };
    // Copies shared data into `bytes_`, after which the node owns its data.
    void ownData();

    // Null unless the data lies in a shared block, so that other nodes pay
    // one pointer for it.
    std::unique_ptr<SharedData> shared_;
};

}  // namespace jpegnorm
