#include "jpeg/frame_header.h"

#include <cstdio>
#include <string>

#include "io/byte_cursor.h"
#include "io/diagnostics.h"
#include "io/output_stream.h"

namespace jpegnorm {

namespace {

constexpr const char* kEndsInside = "the file ends inside the frame header: the file is cut off";

// The line for each place where the frame fields stop, with its reason.
void reportFault(const FrameRead& read) {
    switch (read.fault) {
        case FrameFault::None:
            return;
        case FrameFault::NoPrecision:
            reportWithReason(Severity::Error, kEndsInside, "SOF end error(2)\n");
            return;
        case FrameFault::NoHeight:
            reportWithReason(Severity::Error, kEndsInside, "SOF end error(3)\n");
            return;
        case FrameFault::NoWidth:
            reportWithReason(Severity::Error, kEndsInside, "SOF end error(4)\n");
            return;
        case FrameFault::NoComponentCount:
            reportWithReason(Severity::Error, kEndsInside, "SOF end error(5)\n");
            return;
        case FrameFault::ComponentCount:
            reportWithReason(Severity::Error,
                             "the frame header gives " + std::to_string(read.value) +
                                 " components, where a JPEG frame has 1 to 4: the file is damaged",
                             "Too many components(%d)\n", read.value);
            return;
        case FrameFault::NoIdentifier:
            reportWithReason(Severity::Error, kEndsInside, "SOF end error(6)\n");
            return;
        case FrameFault::NoSampling:
            reportWithReason(Severity::Error, kEndsInside, "SOF end error(7)\n");
            return;
        case FrameFault::NoTableSelector:
            reportWithReason(Severity::Error, kEndsInside, "SOF end error(9)\n");
            return;
        case FrameFault::Component:
            reportWithReason(Severity::Error,
                             "frame component " + std::to_string(read.value) +
                                 " repeats an identifier, or has a sampling factor outside 1 to "
                                 "4 or a table above 3: the file is damaged",
                             "Wrong ID(%d)!\n", read.value);
            return;
    }
}

}  // namespace

// T.81 B.2.2: Lf, then the frame fields. On entry the cursor is at Lf; on
// success it is right behind the last component, whatever Lf says (the
// scanner takes any surplus as data).
std::unique_ptr<FrameHeader> parseFrameHeader(ByteCursor& input) {
    auto frame = std::make_unique<FrameHeader>();
    input.skip(2);  // Lf
    if (input.failed()) {
        reportWithReason(Severity::Error, kEndsInside, "SOF end error!\n");
        return nullptr;
    }
    const FrameRead read = readFrameFields(input, *frame);
    if (read.fault != FrameFault::None) {
        reportFault(read);
        return nullptr;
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
