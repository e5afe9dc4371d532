#include "jpeg/frame_header.h"

#include <cstdio>
#include <string>

#include "io/byte_cursor.h"
#include "io/fault.h"
#include "io/output_stream.h"

namespace jpegnorm {

namespace {

constexpr const char* kEndsInside = "the file ends inside the frame header: the file is cut off";

// A frame header that does not read: the scan fails as one T.81 does not
// describe, with the one-file form's line and its reason.
Fault rejected(const std::string& text, const std::string& reason) {
    return Fault(Status::Rejected, reason).withCode(text, reason);
}

// The line for each place where the frame fields stop, with its reason.
Fault frameFault(const FrameRead& read) {
    switch (read.fault) {
        case FrameFault::None:
            break;
        case FrameFault::NoPrecision:
            return rejected("SOF end error(2)", kEndsInside);
        case FrameFault::NoHeight:
            return rejected("SOF end error(3)", kEndsInside);
        case FrameFault::NoWidth:
            return rejected("SOF end error(4)", kEndsInside);
        case FrameFault::NoComponentCount:
            return rejected("SOF end error(5)", kEndsInside);
        case FrameFault::ComponentCount:
            return rejected("Too many components(" + std::to_string(read.value) + ")",
                            "the frame header gives " + std::to_string(read.value) +
                                " components, where a JPEG frame has 1 to 4: the file is damaged");
        case FrameFault::NoIdentifier:
            return rejected("SOF end error(6)", kEndsInside);
        case FrameFault::NoSampling:
            return rejected("SOF end error(7)", kEndsInside);
        case FrameFault::NoTableSelector:
            return rejected("SOF end error(9)", kEndsInside);
        case FrameFault::Component:
            return rejected("Wrong ID(" + std::to_string(read.value) + ")!",
                            "frame component " + std::to_string(read.value) +
                                " repeats an identifier, or has a sampling factor outside 1 to "
                                "4 or a table above 3: the file is damaged");
    }
    return Fault::none();
}

}  // namespace

// T.81 B.2.2: Lf, then the frame fields. On entry the cursor is at Lf; on
// success it is right behind the last component, whatever Lf says (the
// scanner takes any surplus as data).
Expected<std::unique_ptr<FrameHeader>> parseFrameHeader(ByteCursor& input) {
    auto frame = std::make_unique<FrameHeader>();
    input.skip(2);  // Lf
    if (input.failed()) {
        return rejected("SOF end error!", kEndsInside);
    }
    const FrameRead read = readFrameFields(input, *frame);
    if (read.fault != FrameFault::None) {
        return frameFault(read);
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
