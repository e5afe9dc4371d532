#pragma once

#include <cstdint>
#include <vector>

namespace jpegnorm {

class ExifSegment;
class IfdEntry;
class Node;
class OutputStream;

// The sizes of a directory as it is about to be written, each taken once, so
// that writing asks no node for its length again: the directory's extent,
// each entry's data length, and the same for every directory below it.
struct DirectorySizes {
    Node* node = nullptr;
    // False for a node under a pointer entry that is no directory: it is
    // measured and written as itself.
    bool isDirectory = false;
    // The directory's whole extent, length() of the node.
    std::int64_t length = 0;
    std::vector<IfdEntry*> entries;
    // length() of each entry, in the order of `entries`.
    std::vector<std::int64_t> entryLengths;
    // The nodes under its pointer entries, in the order they are written.
    std::vector<DirectorySizes> below;
};

// The TIFF structure of an Exif segment as it is about to be written.
struct SegmentLayout {
    // The segment's length field: length field, identifier, TIFF header and
    // every child.
    std::int64_t lengthField = 0;
    // One per child that is a directory, in the order of the children.
    std::vector<DirectorySizes> directories;
};

// Lays the segment's directories out, once per measure or write. Each
// MakerNote whose input offset (from the TIFF header) is not behind the place
// the fresh layout gives it gets zero bytes in front of it, so that it lands
// at its input offset again and every offset inside it stays true, whatever
// the maker's format. A MakerNote that cannot stay there (the layout already
// passed its offset, or the padding would overflow the segment's length
// field) is written where the layout puts it, with its offsets moved when its
// format is known. Called by the segment's length() and write().
SegmentLayout layOutSegment(ExifSegment& segment);

// Lays the segment out and moves the offsets of each MakerNote that cannot
// stay at its input offset in the tree itself: its bytes (and those behind
// its count) then hold what the output will, and its place is the one the
// layout gives it, where every later layout keeps it. A description of the
// tree is then the description of the output. Called once the directories
// are final.
void settleMakerNotes(ExifSegment& segment);

// Writes the directory of `sizes` at the stream's position with the sizes
// given, its offsets counted from `tiffBase`; leaves the stream at that
// position plus sizes.length.
void writeDirectory(OutputStream& stream, std::uint8_t byteOrder, std::int64_t tiffBase,
                    const DirectorySizes& sizes);

}  // namespace jpegnorm
