// XML description of the Exif APP1 segment, its directories and entries
// (Exif 2.32 4.5, TIFF 6.0 section 2).
#include "exif/exif_constants.h"
#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "xml/node_description.h"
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

}  // namespace

bool writeExifSegmentXml(const ExifSegment& segment, XmlWriter& writer) {
    std::FILE* out = writer.out();
    writeIndent(writer);
    std::fputs("<APP1>\n", out);
    writeIndent(writer);
    std::fputs("  <exifheader>", out);
    writeHexBytes(out, segment.exifHeader.data(), segment.exifHeader.size(), ",");
    std::fputs("</exifheader>\n", out);
    writeIndent(writer);
    std::fprintf(out, "  <endian>%s</endian>\n", byteOrderText(segment.byteOrder));
    writeIndent(writer);
    std::fprintf(out, "  <tagmark>%u</tagmark>\n", unsigned{segment.tagMark});
    if (!writeChildrenXml(segment, writer)) {
        return false;
    }
    if (segment.size() > 0 && !writeDataFile(segment, writer)) {
        return false;
    }
    writeIndent(writer);
    std::fputs("</APP1>\n", out);
    return true;
}

bool writeIfdXml(const Ifd& directory, XmlWriter& writer) {
    std::FILE* out = writer.out();
    writeIndent(writer);
    std::fputs("<IFD>\n", out);
    if (directory.size() > 0 && !writeDataFile(directory, writer)) {
        return false;
    }
    if (!writeChildrenXml(directory, writer)) {
        return false;
    }
    writeIndent(writer);
    std::fputs("</IFD>\n", out);
    return true;
}

// The entry stays on one line: its sub-directories, values and DATA line
// follow the opening tag directly, and the closing tag has no indentation.
bool writeIfdEntryXml(const IfdEntry& entry, XmlWriter& writer) {
    std::FILE* out = writer.out();
    writeIndent(writer);
    std::fprintf(out, "<IFDEntry id=\"#%04X\" type=\"%u\">", unsigned{entry.tag},
                 unsigned{entry.type});
    if (!writeChildrenXml(entry, writer)) {
        return false;
    }
    // An ASCII string reads as text; elements of every other type are listed.
    const bool separated = entry.type != kTypeAscii;
    for (std::size_t i = 0; i < entry.values.size(); ++i) {
        if (i > 0 && separated) {
            putc_unlocked(',', out);
        }
        writeValueXml(entry.values, i, out);
        writer.advance();
    }
    if (entry.size() > 0 && !writeDataFile(entry, writer)) {
        return false;
    }
    std::fputs("</IFDEntry>\n", out);
    return true;
}

}  // namespace jpegnorm
