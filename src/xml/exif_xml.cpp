// XML description of the Exif APP1 segment, its directories and entries
// (Exif 2.32 4.5, TIFF 6.0 section 2).
#include "exif/exif_constants.h"
#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "xml/xml.h"

namespace jpegnorm {

namespace {

const char* byteOrderText(std::uint8_t byteOrder) {
    switch (byteOrder) {
        case kLittleEndian:
            return "II(Little Endian)";
        case kBigEndian:
            return "MM(Big Endian)";
        default:
            return "Unknown";
    }
}

// Describes every child of `node`, advancing its ordinal after each.
bool writeChildren(Node& node, std::FILE* out, const std::string& dir) {
    for (auto& child : node.children()) {
        if (!child->writeXml(out, dir)) {
            return false;
        }
        ++node.ordinal;
    }
    return true;
}

}  // namespace

bool ExifSegment::writeXml(std::FILE* out, const std::string& dir) {
    ordinal = 0;
    writeIndent(out);
    std::fputs("<APP1>\n", out);
    writeIndent(out);
    std::fputs("  <exifheader>", out);
    writeHexBytes(out, exifHeader.data(), exifHeader.size(), ",");
    std::fputs("</exifheader>\n", out);
    writeIndent(out);
    std::fprintf(out, "  <endian>%s</endian>\n", byteOrderText(byteOrder));
    writeIndent(out);
    std::fprintf(out, "  <tagmark>%u</tagmark>\n", unsigned{tagMark});
    if (!writeChildren(*this, out, dir)) {
        return false;
    }
    if (size() > 0 && !writeDataFile(out, dir)) {
        return false;
    }
    writeIndent(out);
    std::fputs("</APP1>\n", out);
    return true;
}

bool Ifd::writeXml(std::FILE* out, const std::string& dir) {
    ordinal = 0;
    writeIndent(out);
    std::fputs("<IFD>\n", out);
    if (size() > 0 && !writeDataFile(out, dir)) {
        return false;
    }
    if (!writeChildren(*this, out, dir)) {
        return false;
    }
    writeIndent(out);
    std::fputs("</IFD>\n", out);
    return true;
}

// The entry stays on one line: its sub-directories, values and DATA line
// follow the opening tag directly, and the closing tag has no indentation.
bool IfdEntry::writeXml(std::FILE* out, const std::string& dir) {
    ordinal = 0;
    writeIndent(out);
    std::fprintf(out, "<IFDEntry id=\"#%04X\" type=\"%u\">", unsigned{tag}, unsigned{type});
    if (!writeChildren(*this, out, dir)) {
        return false;
    }
    // An ASCII string reads as text; elements of every other type are listed.
    const bool separated = type != kTypeAscii;
    bool first = true;
    for (auto& value : values) {
        if (!first && separated) {
            putc_unlocked(',', out);
        }
        first = false;
        if (!value->writeXml(out, dir)) {
            return false;
        }
        ++ordinal;
    }
    if (size() > 0 && !writeDataFile(out, dir)) {
        return false;
    }
    std::fputs("</IFDEntry>\n", out);
    return true;
}

}  // namespace jpegnorm
