#pragma once

#include <array>
#include <cstdint>

#include "tree/node.h"

namespace jpegnorm {

// What the rest of the file needs to know of the image's frame (T.81 B.2.2).
struct FrameInfo {
    static constexpr int kMaxIds = 4;
    std::uint16_t width = 0;                  // X
    std::uint16_t height = 0;                 // Y; 0 when a DNL segment gives it
    int components = 0;                       // Nf
    std::array<std::uint8_t, kMaxIds> ids{};  // Ci of the first components
};

// The first frame among the children of `root`: the parsed SOF0 frame header,
// or the body of a frame segment of another process (SOF1 to SOF15) kept as
// bytes. A plain FF C0 segment is a second SOF0 and is not the image's frame.
// Returns false when there is none or its body is too short.
bool firstFrame(Node& root, FrameInfo& frame);

}  // namespace jpegnorm
