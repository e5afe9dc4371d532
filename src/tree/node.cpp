/*
 * Stores a node's body and writes the tree depth first, each node's marker, length and data before
 * its children. The body lies either in bytes_ or in a shared block, and ownData moves it from the
 * second to the first before a change. write takes its length field from length, which adds up the
 * whole subtree.
 */
#include "tree/node.h"

#include <cstring>

#include "io/diagnostics.h"
#include "io/output_stream.h"

namespace jpegnorm {

Node::~Node() = default;

Node* Node::addChild(std::unique_ptr<Node> child) {
    child->setParent(this);
    children_.push_back(std::move(child));
    return children_.back().get();
}

void Node::appendData(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) {
        return;
    }
    ownData();
    bytes_.insert(bytes_.end(), bytes, bytes + count);
}

void Node::reserveData(std::size_t count) {
    ownData();
    bytes_.reserve(bytes_.size() + count);
}

void Node::shareData(std::shared_ptr<const std::uint8_t> block, const std::uint8_t* bytes,
                     std::size_t count) {
    // Sharing can only supply a whole body, so a node that already has data gets a copy appended
    // instead.
    if (count == 0 || size() != 0) {
        appendData(bytes, count);
        return;
    }
    shared_ = std::make_unique<SharedData>(SharedData{std::move(block), bytes, count});
}

void Node::ownData() {
    if (shared_) {
        bytes_.assign(shared_->bytes, shared_->bytes + shared_->count);
        shared_.reset();
    }
}

bool Node::write(OutputStream& stream) {
    const bool carriesLength = size() > 0 || hasLengthField;
    if (code != 0) {
        // With no children, 65533 data bytes give 65535, the largest value that fits; one more is
        // refused before anything of this node or its children is written.
        const std::int64_t fieldValue = carriesLength ? length() : 0;
        // T.81 B.1.1.4: the length field is 16 bits; a longer segment is
        // refused rather than written with a truncated length.
        if (fieldValue > kMaxSegmentLength) {
            report(Severity::Error, "segment 0x%04X too long (%lld bytes)\n", code,
                   static_cast<long long>(fieldValue));
            return false;
        }
        stream.writeU16BE(code);
        if (carriesLength) {
            stream.writeU16BE(static_cast<std::uint16_t>(fieldValue));
        }
    }
    if (size() > 0) {
        stream.writeBytes(data(), size());
    }
    bool ok = true;
    for (auto& child : children_) {
        // The child is written before `ok` is consulted, so one refused segment does not keep its
        // later siblings from being written.
        ok = child->write(stream) && ok;
    }
    return ok;
}

std::int64_t Node::length() {
    std::int64_t total = (size() > 0 || hasLengthField) ? static_cast<std::int64_t>(size()) + 2 : 0;
    for (auto& child : children_) {
        total += child->length();
    }
    return total;
}

bool Node::writeOrdered(OutputStream& stream, std::uint8_t /*byteOrder*/) {
    return write(stream);
}

}  // namespace jpegnorm
