#include "jpeg/frame_fields.h"

#include "io/input_buffer.h"

namespace jpegnorm {

namespace {

// T.81 B.2.2, table B.2: Hi and Vi 1 to 4, Tqi 0 to 3.
constexpr std::uint8_t kMinSampling = 1;
constexpr std::uint8_t kMaxSampling = 4;
constexpr std::uint8_t kMaxQuantTable = 3;

FrameRead stop(FrameFault fault, int value = 0) {
    return {fault, value};
}

bool inRange(std::uint8_t value, std::uint8_t low, std::uint8_t high) {
    return value >= low && value <= high;
}

}  // namespace

FrameRead readFrameFields(InputBuffer& input, FrameFields& fields) {
    if (!input.readByte(fields.precision)) {
        return stop(FrameFault::NoPrecision);
    }
    if (!input.readU16BE(fields.height)) {
        return stop(FrameFault::NoHeight);
    }
    if (!input.readU16BE(fields.width)) {
        return stop(FrameFault::NoWidth);
    }
    if (!input.readByte(fields.componentCount)) {
        return stop(FrameFault::NoComponentCount);
    }
    if (fields.componentCount == 0 || fields.componentCount > kMaxFrameComponents) {
        return stop(FrameFault::ComponentCount, fields.componentCount);
    }
    for (int i = 0; i < fields.componentCount; ++i) {
        FrameComponent& component = fields.components[static_cast<std::size_t>(i)];
        // T.81 B.2.2 wants each Ci unique, but decoders accept a repeated
        // one and so does the reader: a file is not refused for it.
        if (!input.readByte(component.id)) {
            return stop(FrameFault::NoIdentifier);
        }
        // The sampling byte holds Hi in the high nibble: the first nibble
        // read (bit order least significant first) is Vi.
        if (!input.readNibble(component.v)) {
            return stop(FrameFault::NoVertical);
        }
        if (!input.readNibble(component.h)) {
            return stop(FrameFault::NoHorizontal);
        }
        if (!input.readByte(component.t)) {
            return stop(FrameFault::NoTableSelector);
        }
        if (!inRange(component.h, kMinSampling, kMaxSampling) ||
            !inRange(component.v, kMinSampling, kMaxSampling) || component.t > kMaxQuantTable) {
            return stop(FrameFault::Component, component.id);
        }
    }
    return stop(FrameFault::None);
}

FrameRead readFrameBody(const std::uint8_t* body, std::size_t size, FrameFields& fields) {
    InputBuffer input;
    input.assign(body, size);
    return readFrameFields(input, fields);
}

}  // namespace jpegnorm
