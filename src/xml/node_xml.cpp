// XML description of the base node (root, marker segments, raw data) and the
// helpers every node class shares: indentation and data side files.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "io/diagnostics.h"
#include "tree/node.h"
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

void Node::writeIndent(std::FILE* out) const {
    for (int i = 0; i < kIndentPerLevel * depth; ++i) {
        std::fputc(' ', out);
    }
}

// One "_<ordinal>" per node from the top-most ancestor down to this node: the
// ordinals say where each level stands in its parent's description, so the
// name is unique within one description and the same on every description.
std::string Node::dataFileName() const {
    std::vector<int> ordinals;
    for (const Node* node = this; node != nullptr; node = node->parent()) {
        ordinals.push_back(node->ordinal);
    }
    std::string name;
    for (auto it = ordinals.rbegin(); it != ordinals.rend(); ++it) {
        name += '_';
        name += std::to_string(*it);
    }
    return name + ".dat";
}

bool Node::writeDataFile(std::FILE* out, const std::string& dir) {
    const std::string name = dataFileName();
    writeIndent(out);
    if (code != 0) {
        // Inside the element of a segment, directory or entry.
        std::fputs("  ", out);
    }
    std::fprintf(out, "<DATA file=\"%s\" />\n", name.c_str());
    const std::string path = dir + "/" + name;
    errno = 0;
    const bool written = writeSideFile(path, data(), size());
    ++ordinal;
    if (!written) {
        report(Severity::Error, "cannot write '%s': %s\n", path.c_str(),
               errno != 0 ? std::strerror(errno) : "incomplete write");
    }
    return written;
}

bool Node::writeXml(std::FILE* out, const std::string& dir) {
    ordinal = 0;
    const bool isRoot = depth == 0;
    const bool isSegment = !isRoot && code != 0;
    if (isRoot) {
        std::fputs("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<JPEG>\n", out);
    } else if (isSegment) {
        writeIndent(out);
        writeOpenTag(out, code);
        std::fputs(size() > 0 ? ">\n" : " />\n", out);
    }
    if (size() > 0 && !writeDataFile(out, dir)) {
        return false;
    }
    for (auto& child : children_) {
        if (!child->writeXml(out, dir)) {
            return false;
        }
        ++ordinal;
    }
    if (isRoot) {
        std::fputs("</JPEG>\n", out);
    } else if (isSegment && size() > 0) {
        writeIndent(out);
        writeCloseTag(out, code);
    }
    return true;
}

}  // namespace jpegnorm
