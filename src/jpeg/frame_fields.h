#pragma once

#include <array>
#include <cstdint>

namespace jpegnorm {

class ByteCursor;

// One frame component specification of T.81 B.2.2.
struct FrameComponent {
    std::uint8_t id = 0;  // Ci, any value 0 to 255
    std::uint8_t h = 0;   // Hi, horizontal sampling factor, 1 to 4
    std::uint8_t v = 0;   // Vi, vertical sampling factor, 1 to 4
    std::uint8_t t = 0;   // Tqi, quantisation table selector, 0 to 3
};

// T.81 B.2.2 allows up to 255 components in a sequential frame and 4 in a
// progressive one; encoders write 1 (grey), 3 (YCbCr, RGB) or 4 (CMYK, YCCK).
// Four is what the frame fields hold.
inline constexpr int kMaxFrameComponents = 4;

// The fields of a frame header of any process (SOF0 to SOF15) after Lf.
struct FrameFields {
    std::uint8_t precision = 0;       // P
    std::uint16_t height = 0;         // Y; 0 when a DNL segment gives it
    std::uint16_t width = 0;          // X
    std::uint8_t componentCount = 0;  // Nf
    // In the order read, each with the identifier read: scan headers select
    // components by identifier.
    std::array<FrameComponent, kMaxFrameComponents> components{};
};

// Where reading the frame fields stopped.
enum class FrameFault {
    None,
    NoPrecision,
    NoHeight,
    NoWidth,
    NoComponentCount,
    ComponentCount,  // Nf is 0 or more than the fields hold
    NoIdentifier,
    NoSampling,  // the byte of Hi and Vi
    NoTableSelector,
    Component,  // Hi or Vi outside 1 to 4, or Tqi above 3
};

struct FrameRead {
    FrameFault fault = FrameFault::None;
    int value = 0;  // Nf for ComponentCount, Ci for Component
};

// Reads P, Y, X, Nf and the component specifications with the cursor at P,
// in stream order, and checks each as it is read against T.81 B.2.2. Stops at
// the first fault; `fields` then holds what was read up to it, and a field
// the input ends inside leaves the cursor failed. On success the cursor
// stands right behind the last component.
FrameRead readFrameFields(ByteCursor& input, FrameFields& fields);

// The same over a frame segment's body (the bytes after Lf). A body with
// bytes left over after the last component is read all the same.
FrameRead readFrameBody(const std::uint8_t* body, std::size_t size, FrameFields& fields);

}  // namespace jpegnorm
