#pragma once

// What the description of each node class is made of, shared by the files of
// this layer: one function per class, and the helpers all of them use.
#include <cstdio>
#include <string>
#include <vector>

namespace jpegnorm {

class Node;
class FrameHeader;
class ExifSegment;
class Ifd;
class IfdEntry;
class IfdValues;

// The state of one description: where it goes, and where it stands in the
// tree. The tree itself holds none of it, so that describing a tree changes
// nothing in it and two descriptions of one tree cannot see each other.
class XmlWriter {
  public:
    // A description of `top`, indented and with side files named as if the
    // whole tree above it were described: one level per ancestor.
    XmlWriter(std::FILE* out, const std::string& dir, const Node& top);

    std::FILE* out() const { return out_; }
    const std::string& dir() const { return dir_; }
    // The level of the node described now (while one is): 0 for the root of
    // a tree.
    std::size_t depth() const { return ordinals_.size() - 1; }

    // Describes `node` by its dynamic type: the top, or the next item of the
    // node described now, whose item count then advances.
    bool describe(const Node& node);
    // Counts one item of the node described now that is neither a child nor
    // a side file (an element of an entry's values).
    void advance() { ++ordinals_.back(); }
    // The name of the next side file: one "_<n>" per level from the top-most
    // ancestor down to the node described now, each saying where that level
    // stands in its parent's description, so that the name is unique within
    // one description and the same on every description.
    std::string dataFileName() const;

  private:
    std::FILE* out_;
    const std::string& dir_;
    // Per level, from the root down to the node described now: the items
    // (side files, children, value elements) described so far.
    std::vector<int> ordinals_;
};

// Root, marker segments and raw data: the base node's description.
bool writeNodeXml(const Node& node, XmlWriter& writer);
bool writeFrameHeaderXml(const FrameHeader& frame, XmlWriter& writer);
bool writeExifSegmentXml(const ExifSegment& segment, XmlWriter& writer);
bool writeIfdXml(const Ifd& directory, XmlWriter& writer);
bool writeIfdEntryXml(const IfdEntry& entry, XmlWriter& writer);
// One element of an entry's values, without indentation or line break.
void writeValueXml(const IfdValues& values, std::size_t index, std::FILE* out);

// Describes every child of `node` in order.
bool writeChildrenXml(const Node& node, XmlWriter& writer);
// The indentation of the node described now.
void writeIndent(const XmlWriter& writer);
// The DATA element naming the node's side file, and the side file itself.
bool writeDataFile(const Node& node, XmlWriter& writer);

}  // namespace jpegnorm
