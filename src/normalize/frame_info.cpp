#include "normalize/frame_info.h"

#include "io/input_buffer.h"
#include "jpeg/frame_header.h"
#include "jpeg/markers.h"

namespace jpegnorm {

namespace {

constexpr std::uint16_t kMarkerJpg = 0xFFC8;  // reserved for JPEG extensions (T.81 table B.1)
constexpr std::uint16_t kMarkerSof15 = 0xFFCF;

// T.81 table B.1: SOF1 to SOF15 other than DHT, JPG and DAC. SOF0 is parsed
// into a FrameHeader.
bool isOtherFrameCode(std::uint16_t code) {
    return code > kMarkerSof0 && code <= kMarkerSof15 && code != kMarkerDht && code != kMarkerJpg &&
           code != kMarkerDac;
}

FrameInfo infoOf(const FrameHeader& header) {
    FrameInfo frame;
    frame.width = header.width;
    frame.height = header.height;
    frame.components = header.componentCount;
    for (int i = 0; i < frame.components && i < FrameHeader::kMaxComponents; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        frame.ids[slot] = header.components[slot].id;
    }
    return frame;
}

// T.81 B.2.2 body: P, Y, X, Nf, then Ci, Hi|Vi, Tqi per component.
bool readFrameBody(const Node& node, FrameInfo& frame) {
    InputBuffer input;
    input.assign(node.data(), node.size());
    FrameInfo read;
    std::uint8_t precision, nf;
    if (!input.readByte(precision) || !input.readU16BE(read.height) ||
        !input.readU16BE(read.width) || !input.readByte(nf)) {
        return false;
    }
    read.components = nf;
    for (int i = 0; i < nf && i < FrameInfo::kMaxIds; ++i) {
        std::uint8_t sampling, tq;
        if (!input.readByte(read.ids[static_cast<std::size_t>(i)]) || !input.readByte(sampling) ||
            !input.readByte(tq)) {
            return false;
        }
    }
    frame = read;
    return true;
}

}  // namespace

bool firstFrame(Node& root, FrameInfo& frame) {
    for (const std::unique_ptr<Node>& child : root.children()) {
        if (!child) {
            continue;
        }
        if (const auto* header = dynamic_cast<const FrameHeader*>(child.get())) {
            frame = infoOf(*header);
            return true;
        }
        if (isOtherFrameCode(child->code)) {
            return readFrameBody(*child, frame);
        }
    }
    return false;
}

}  // namespace jpegnorm
