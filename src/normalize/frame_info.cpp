#include "normalize/frame_info.h"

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

}  // namespace

bool firstFrame(Node& root, FrameFields& frame) {
    for (const std::unique_ptr<Node>& child : root.children()) {
        if (!child) {
            continue;
        }
        if (const auto* header = dynamic_cast<const FrameHeader*>(child.get())) {
            frame = *header;
            return true;
        }
        if (isOtherFrameCode(child->code)) {
            FrameFields read;
            if (readFrameBody(child->data(), child->size(), read).fault != FrameFault::None) {
                return false;
            }
            frame = read;
            return true;
        }
    }
    return false;
}

}  // namespace jpegnorm
