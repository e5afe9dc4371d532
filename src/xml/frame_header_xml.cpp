// XML description of the SOF0 frame header (T.81 B.2.2): its fields, one
// component element per frame component.
#include <algorithm>

#include "jpeg/frame_header.h"

namespace jpegnorm {

bool FrameHeader::writeXml(std::FILE* out, const std::string& dir) {
    ordinal = 0;
    writeIndent(out);
    std::fputs("<SOF>\n", out);
    writeIndent(out);
    std::fprintf(out, "  <precision>%u</precision>\n", unsigned{precision});
    writeIndent(out);
    std::fprintf(out, "  <width>%u</width>\n", unsigned{width});
    writeIndent(out);
    std::fprintf(out, "  <height>%u</height>\n", unsigned{height});
    // A hand-built header may claim more components than it has slots.
    const int count = std::min<int>(componentCount, kMaxComponents);
    for (int i = 0; i < count; ++i) {
        const Component& component = components[static_cast<std::size_t>(i)];
        writeIndent(out);
        std::fputs("  <component>\n", out);
        writeIndent(out);
        std::fprintf(out, "    <v>%u</v>\n", unsigned{component.v});
        writeIndent(out);
        std::fprintf(out, "    <h>%u</h>\n", unsigned{component.h});
        writeIndent(out);
        std::fprintf(out, "    <t>%u</t>\n", unsigned{component.t});
        writeIndent(out);
        std::fputs("  </component>\n", out);
    }
    // The parser attaches no children; any a caller adds get distinct side
    // files all the same.
    for (auto& child : children_) {
        if (!child->writeXml(out, dir)) {
            return false;
        }
        ++ordinal;
    }
    writeIndent(out);
    std::fputs("</SOF>\n", out);
    return true;
}

}  // namespace jpegnorm
