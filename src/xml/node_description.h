#pragma once

// What the description of each node class is made of, shared by the files of
// this layer: one function per class, and the helpers all of them use.
#include <cstdio>
#include <string>

namespace jpegnorm {

class Node;
class FrameHeader;
class ExifSegment;
class Ifd;
class IfdEntry;
class IfdValues;

// Root, marker segments and raw data: the base node's description.
bool writeNodeXml(Node& node, std::FILE* out, const std::string& dir);
bool writeFrameHeaderXml(FrameHeader& frame, std::FILE* out, const std::string& dir);
bool writeExifSegmentXml(ExifSegment& segment, std::FILE* out, const std::string& dir);
bool writeIfdXml(Ifd& directory, std::FILE* out, const std::string& dir);
bool writeIfdEntryXml(IfdEntry& entry, std::FILE* out, const std::string& dir);
// One element of an entry's values, without indentation or line break.
void writeValueXml(const IfdValues& values, std::size_t index, std::FILE* out);

// Describes every child of `node` in order, advancing its ordinal after each.
bool writeChildrenXml(Node& node, std::FILE* out, const std::string& dir);
void writeIndent(const Node& node, std::FILE* out);
// The DATA element naming the node's side file, and the side file itself.
bool writeDataFile(Node& node, std::FILE* out, const std::string& dir);
std::string dataFileName(const Node& node);

}  // namespace jpegnorm
