// XML description of the SOF0 frame header (T.81 B.2.2): its fields, one
// component element per frame component.
#include <algorithm>

#include "jpeg/frame_header.h"
#include "xml/node_description.h"

namespace jpegnorm {

bool writeFrameHeaderXml(const FrameHeader& frame, XmlWriter& writer) {
    std::FILE* out = writer.out();
    writeIndent(writer);
    std::fputs("<SOF>\n", out);
    writeIndent(writer);
    std::fprintf(out, "  <precision>%u</precision>\n", unsigned{frame.precision});
    writeIndent(writer);
    std::fprintf(out, "  <width>%u</width>\n", unsigned{frame.width});
    writeIndent(writer);
    std::fprintf(out, "  <height>%u</height>\n", unsigned{frame.height});
    // A hand-built header may claim more components than it has slots.
    const int count = std::min<int>(frame.componentCount, FrameHeader::kMaxComponents);
    for (int i = 0; i < count; ++i) {
        const FrameHeader::Component& component = frame.components[static_cast<std::size_t>(i)];
        writeIndent(writer);
        std::fputs("  <component>\n", out);
        writeIndent(writer);
        std::fprintf(out, "    <v>%u</v>\n", unsigned{component.v});
        writeIndent(writer);
        std::fprintf(out, "    <h>%u</h>\n", unsigned{component.h});
        writeIndent(writer);
        std::fprintf(out, "    <t>%u</t>\n", unsigned{component.t});
        writeIndent(writer);
        std::fputs("  </component>\n", out);
    }
    // The parser attaches no children; any a caller adds get distinct side
    // files all the same.
    if (!writeChildrenXml(frame, writer)) {
        return false;
    }
    writeIndent(writer);
    std::fputs("</SOF>\n", out);
    return true;
}

}  // namespace jpegnorm
