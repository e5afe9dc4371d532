#include "jpeg/frame_header.h"

#include <cstdio>

#include "io/diagnostics.h"
#include "io/input_buffer.h"
#include "io/output_stream.h"

namespace jpegnorm {

namespace {

std::unique_ptr<FrameHeader> fail(const char* message) {
    report(Severity::Error, "%s", message);
    return nullptr;
}

}  // namespace

// T.81 B.2.2: Lf, P, Y, X, Nf, then Nf times Ci, Hi|Vi, Tqi. On entry the
// cursor is at Lf; on success it is right behind the last component, whatever
// Lf says (the scanner takes any surplus as data).
std::unique_ptr<FrameHeader> parseFrameHeader(InputBuffer& input) {
    auto frame = std::make_unique<FrameHeader>();
    std::uint16_t lf;
    if (!input.readU16BE(lf)) {
        return fail("SOF end error!\n");
    }
    if (!input.readByte(frame->precision)) {
        return fail("SOF end error(2)\n");
    }
    if (!input.readU16BE(frame->height)) {
        return fail("SOF end error(3)\n");
    }
    if (!input.readU16BE(frame->width)) {
        return fail("SOF end error(4)\n");
    }
    if (!input.readByte(frame->componentCount)) {
        return fail("SOF end error(5)\n");
    }
    if (frame->componentCount > FrameHeader::kMaxComponents) {
        report(Severity::Error, "Too many components(%d)\n", frame->componentCount);
        return nullptr;
    }
    for (int i = 0; i < frame->componentCount; ++i) {
        FrameHeader::Component& component = frame->components[static_cast<std::size_t>(i)];
        if (!input.readByte(component.id)) {
            return fail("SOF end error(6)\n");
        }
        if (component.id < 1 || component.id > FrameHeader::kMaxComponents) {
            report(Severity::Error, "Wrong ID(%d)!\n", component.id);
            return nullptr;
        }
        // The sampling byte holds Hi in the high nibble: the first nibble
        // read (bit order least significant first) is Vi.
        if (!input.readNibble(component.v)) {
            return fail("SOF end error(7)\n");
        }
        if (!input.readNibble(component.h)) {
            return fail("SOF end error(8)\n");
        }
        if (!input.readByte(component.t)) {
            return fail("SOF end error(9)\n");
        }
    }
    return frame;
}

std::int64_t FrameHeader::length() {
    return 8 + 3 * static_cast<std::int64_t>(componentCount);
}

bool FrameHeader::write(OutputStream& stream) {
    stream.writeU16BE(code);
    stream.writeU16BE(static_cast<std::uint16_t>(length()));
    stream.writeByte(precision);
    stream.writeU16BE(height);
    stream.writeU16BE(width);
    stream.writeByte(componentCount);
    for (int i = 0; i < componentCount && i < kMaxComponents; ++i) {
        const Component& component = components[static_cast<std::size_t>(i)];
        stream.writeByte(component.id);
        // Vi first: with the stream's bit order it lands in the low nibble.
        stream.writeNibble(component.v);
        stream.writeNibble(component.h);
        stream.writeByte(component.t);
    }
    return true;
}

}  // namespace jpegnorm
