// XML description of the base node (root, marker segments, raw data) and the
// helpers every node class shares: indentation and data side files.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "exif/ifd_value.h"
#include "io/diagnostics.h"
#include "jpeg/frame_header.h"
#include "tree/node.h"
#include "xml/node_description.h"
#include "xml/xml.h"

namespace jpegnorm {

namespace {

constexpr int kIndentPerLevel = 2;

// The marker segment's element name, or MARKER with the code as its id.
void writeOpenTag(std::FILE* out, std::uint16_t code) {
    if (const char* name = markerName(code)) {
        std::fprintf(out, "<%s", name);
    } else {
        std::fprintf(out, "<MARKER id=\"#%04X\"", code);
    }
}

void writeCloseTag(std::FILE* out, std::uint16_t code) {
    if (const char* name = markerName(code)) {
        std::fprintf(out, "</%s>\n", name);
    } else {
        std::fputs("</MARKER>\n", out);
    }
}

// Creates or replaces `path` with exactly `count` bytes.
bool writeSideFile(const std::string& path, const std::uint8_t* bytes, std::size_t count) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes, 1, count, file) == count;
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written) {
        errno = writeError;
    }
    return written && closed;
}

}  // namespace

// The most derived class first: an IfdEntry's description is not its base's.
bool writeXml(Node& node, std::FILE* out, const std::string& dir) {
    if (auto* entry = dynamic_cast<IfdEntry*>(&node)) {
        return writeIfdEntryXml(*entry, out, dir);
    }
    if (auto* directory = dynamic_cast<Ifd*>(&node)) {
        return writeIfdXml(*directory, out, dir);
    }
    if (auto* segment = dynamic_cast<ExifSegment*>(&node)) {
        return writeExifSegmentXml(*segment, out, dir);
    }
    if (auto* frame = dynamic_cast<FrameHeader*>(&node)) {
        return writeFrameHeaderXml(*frame, out, dir);
    }
    return writeNodeXml(node, out, dir);
}

bool writeChildrenXml(Node& node, std::FILE* out, const std::string& dir) {
    for (auto& child : node.children()) {
        if (!writeXml(*child, out, dir)) {
            return false;
        }
        ++node.ordinal;
    }
    return true;
}

void writeIndent(const Node& node, std::FILE* out) {
    for (int i = 0; i < kIndentPerLevel * node.depth; ++i) {
        std::fputc(' ', out);
    }
}

// One "_<ordinal>" per node from the top-most ancestor down to this node: the
// ordinals say where each level stands in its parent's description, so the
// name is unique within one description and the same on every description.
std::string dataFileName(const Node& node) {
    std::vector<int> ordinals;
    for (const Node* level = &node; level != nullptr; level = level->parent()) {
        ordinals.push_back(level->ordinal);
    }
    std::string name;
    for (auto it = ordinals.rbegin(); it != ordinals.rend(); ++it) {
        name += '_';
        name += std::to_string(*it);
    }
    return name + ".dat";
}

bool writeDataFile(Node& node, std::FILE* out, const std::string& dir) {
    const std::string name = dataFileName(node);
    writeIndent(node, out);
    if (node.code != 0) {
        // Inside the element of a segment, directory or entry.
        std::fputs("  ", out);
    }
    std::fprintf(out, "<DATA file=\"%s\" />\n", name.c_str());
    const std::string path = dir + "/" + name;
    errno = 0;
    const bool written = writeSideFile(path, node.data(), node.size());
    ++node.ordinal;
    if (!written) {
        report(Severity::Error, "cannot write '%s': %s\n", path.c_str(),
               errno != 0 ? std::strerror(errno) : "incomplete write");
    }
    return written;
}

bool writeNodeXml(Node& node, std::FILE* out, const std::string& dir) {
    node.ordinal = 0;
    const bool isRoot = node.depth == 0;
    const bool isSegment = !isRoot && node.code != 0;
    if (isRoot) {
        std::fputs("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<JPEG>\n", out);
    } else if (isSegment) {
        writeIndent(node, out);
        writeOpenTag(out, node.code);
        std::fputs(node.size() > 0 ? ">\n" : " />\n", out);
    }
    if (node.size() > 0 && !writeDataFile(node, out, dir)) {
        return false;
    }
    if (!writeChildrenXml(node, out, dir)) {
        return false;
    }
    if (isRoot) {
        std::fputs("</JPEG>\n", out);
    } else if (isSegment && node.size() > 0) {
        writeIndent(node, out);
        writeCloseTag(out, node.code);
    }
    return true;
}

}  // namespace jpegnorm
