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

// In spaces: a node at depth 2 starts four columns in.
constexpr std::size_t kIndentPerLevel = 2;

// The marker segment's element name, or MARKER with the code as its id.
void writeOpenTag(std::FILE* out, std::uint16_t code) {
    // markerName() gives null for an unnamed code; writeCloseTag() repeats the lookup, so both
    // tags of an element agree.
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
    // fwrite may only fill the stream's buffer, so a full disk can first show up in fclose; both
    // results decide.
    const bool written = std::fwrite(bytes, 1, count, file) == count;
    // fclose may overwrite errno, so the write's own error is kept and put back below. After a
    // good write, a failing close keeps its own.
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written) {
        errno = writeError;
    }
    return written && closed;
}

}  // namespace

// Pushes one zero per ancestor and none for `top`, whose level describe() adds: with two
// ancestors, `top` is at depth 2 and its first side file is "_0_0_0.dat". `dir` is held by
// reference and must outlive the writer.
XmlWriter::XmlWriter(std::FILE* out, const std::string& dir, const Node& top)
    : out_(out), dir_(dir) {
    for (const Node* above = top.parent(); above != nullptr; above = above->parent()) {
        ordinals_.push_back(0);
    }
}

// The most derived class first: an IfdEntry's description is not its base's.
bool XmlWriter::describe(const Node& node) {
    // Opens the node's level with a count of zero. It is popped on failure as well, so pushes and
    // pops stay balanced through the recursion.
    ordinals_.push_back(0);
    bool described;
    if (const auto* entry = dynamic_cast<const IfdEntry*>(&node)) {
        described = writeIfdEntryXml(*entry, *this);
    } else if (const auto* directory = dynamic_cast<const Ifd*>(&node)) {
        described = writeIfdXml(*directory, *this);
    } else if (const auto* segment = dynamic_cast<const ExifSegment*>(&node)) {
        described = writeExifSegmentXml(*segment, *this);
    } else if (const auto* frame = dynamic_cast<const FrameHeader*>(&node)) {
        described = writeFrameHeaderXml(*frame, *this);
    } else {
        described = writeNodeXml(node, *this);
    }
    ordinals_.pop_back();
    // Counted only after the node is done, so names made inside it carry the number of items
    // before it. The root of a tree leaves no level to count in.
    if (!ordinals_.empty()) {
        advance();
    }
    return described;
}

// Example: in the root's second item, with nothing described there yet, the counts are 1 and 0,
// giving "_1_0.dat".
std::string XmlWriter::dataFileName() const {
    std::string name;
    for (const int ordinal : ordinals_) {
        name += '_';
        name += std::to_string(ordinal);
    }
    return name + ".dat";
}

bool writeXml(const Node& node, std::FILE* out, const std::string& dir) {
    XmlWriter writer(out, dir, node);
    return writer.describe(node);
}

bool writeChildrenXml(const Node& node, XmlWriter& writer) {
    for (std::size_t i = 0; i < node.childCount(); ++i) {
        // The first failure ends the whole description; the callers return at once, leaving their
        // closing tags unwritten.
        if (!writer.describe(*node.childAt(i))) {
            return false;
        }
    }
    return true;
}

void writeIndent(const XmlWriter& writer) {
    for (std::size_t i = 0; i < kIndentPerLevel * writer.depth(); ++i) {
        std::fputc(' ', writer.out());
    }
}

bool writeDataFile(const Node& node, XmlWriter& writer) {
    // Taken before advance() below, which moves the count on so that the node's next item gets
    // another name.
    const std::string name = writer.dataFileName();
    writeIndent(writer);
    if (node.code != 0) {
        // Inside the element of a segment, directory or entry.
        std::fputs("  ", writer.out());
    }
    std::fprintf(writer.out(), "<DATA file=\"%s\" />\n", name.c_str());
    const std::string path = writer.dir() + "/" + name;
    // Cleared so that a short write that sets no errno is reported as "incomplete write", not with
    // a stale error.
    errno = 0;
    const bool written = writeSideFile(path, node.data(), node.size());
    writer.advance();
    if (!written) {
        report(Severity::Error, "cannot write '%s': %s\n", path.c_str(),
               errno != 0 ? std::strerror(errno) : "incomplete write");
    }
    return written;
}

bool writeNodeXml(const Node& node, XmlWriter& writer) {
    std::FILE* out = writer.out();
    // The depth counts ancestors even when only a subtree is described, so such a description gets
    // no XML declaration.
    const bool isRoot = writer.depth() == 0;
    const bool isSegment = !isRoot && node.code != 0;
    if (isRoot) {
        std::fputs("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<JPEG>\n", out);
    } else if (isSegment) {
        writeIndent(writer);
        writeOpenTag(out, node.code);
        // A segment without data closes itself here; the closing tag below depends on the same
        // size test.
        std::fputs(node.size() > 0 ? ">\n" : " />\n", out);
    }
    if (node.size() > 0 && !writeDataFile(node, writer)) {
        return false;
    }
    if (!writeChildrenXml(node, writer)) {
        return false;
    }
    if (isRoot) {
        std::fputs("</JPEG>\n", out);
    } else if (isSegment && node.size() > 0) {
        writeIndent(writer);
        writeCloseTag(out, node.code);
    }
    return true;
}

}  // namespace jpegnorm
