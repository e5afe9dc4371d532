/*
 * Reads the fields of a JPEG frame header in stream order from a cursor and turns the first short
 * read or out-of-range value into a fault that tells where it stopped. The entry for a bare
 * segment body wraps it in a cursor of its own and runs the same reader, so both entries accept
 * and refuse the same headers. Each field is stored before it is checked, so a refused value is
 * still in the caller's fields after a fault.
 */
#include "jpeg/frame_fields.h"

#include "io/byte_cursor.h"
#include "jpeg/table_bits.h"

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

FrameRead readFrameFields(ByteCursor& input, FrameFields& fields) {
    fields.precision = input.readU8();
    if (input.failed()) {
        return stop(FrameFault::NoPrecision);
    }
    fields.height = input.readU16BE();
    if (input.failed()) {
        return stop(FrameFault::NoHeight);
    }
    fields.width = input.readU16BE();
    if (input.failed()) {
        return stop(FrameFault::NoWidth);
    }
    fields.componentCount = input.readU8();
    if (input.failed()) {
        return stop(FrameFault::NoComponentCount);
    }
    // This bound keeps the loop below inside the fixed array of four. The refused count stays in
    // the fields, so after a fault it must not serve as a limit for indexing the components.
    if (fields.componentCount == 0 || fields.componentCount > kMaxFrameComponents) {
        return stop(FrameFault::ComponentCount, fields.componentCount);
    }
    for (int i = 0; i < fields.componentCount; ++i) {
        FrameComponent& component = fields.components[static_cast<std::size_t>(i)];
        // T.81 B.2.2 wants each Ci unique, but decoders accept a repeated
        // one and so does the reader: a file is not refused for it.
        component.id = input.readU8();
        if (input.failed()) {
            return stop(FrameFault::NoIdentifier);
        }
        const std::uint8_t sampling = input.readU8();
        if (input.failed()) {
            return stop(FrameFault::NoSampling);
        }
        // A byte of 0x21 gives h 2 and v 1; 0x01 gives h 0, which the check below refuses.
        component.h = highNibble(sampling);
        component.v = lowNibble(sampling);
        component.t = input.readU8();
        if (input.failed()) {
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
    ByteCursor input(body, size);
    const FrameRead read = readFrameFields(input, fields);
    static_cast<void>(input.failed());  // the fault says where the body ended
    return read;
}

}  // namespace jpegnorm
