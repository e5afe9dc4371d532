#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "jpeg/markers.h"
#include "tree/node.h"

namespace jpegnorm {

class InputBuffer;

// The SOF0 segment, T.81 B.2.2 frame header, parsed into its fields and
// written back from them.
class FrameHeader : public Node {
  public:
    // At most three components, with the identifiers 1 to 3.
    static constexpr int kMaxComponents = 3;

    struct Component {
        std::uint8_t id = 0;  // Ci
        std::uint8_t h = 0;   // Hi, horizontal sampling factor
        std::uint8_t v = 0;   // Vi, vertical sampling factor
        std::uint8_t t = 0;   // Tqi, quantisation table selector
    };

    FrameHeader() : Node(kMarkerSof0) {}

    bool write(OutputStream& stream) override;
    // Lf: 8 + 3 * Nf.
    std::int64_t length() override;

    std::uint8_t precision = 0;       // P
    std::uint16_t width = 0;          // X
    std::uint16_t height = 0;         // Y
    std::uint8_t componentCount = 0;  // Nf
    // In the order read, each with the identifier read, so that the scan
    // headers' component selectors still match on output.
    std::array<Component, kMaxComponents> components{};
};

// Parses the frame header with the cursor at its length field (after FF C0).
// On failure prints one line on standard error and returns null.
std::unique_ptr<FrameHeader> parseFrameHeader(InputBuffer& input);

}  // namespace jpegnorm
