#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "tree/node.h"
#include "tree/node_budget.h"

namespace jpegnorm {

class InputBuffer;

// Node code of an APP1 segment: 0xFF and the marker's code byte E1 (T.81
// table B.1), the segment Exif data travels in (Exif 2.32 4.5.4).
inline constexpr std::uint16_t kApp1SegmentCode = 0xFFE1;

// An APP1 segment carrying Exif data: the six identifier bytes, then a TIFF
// structure. Children: an optional gap node (raw bytes between the TIFF
// header and IFD0), then the directories of the main chain.
class ExifSegment : public Node {
  public:
    ExifSegment() : Node(kApp1SegmentCode) {}
    // Writes marker, length, identifier, a fresh TIFF header and the
    // directories. Writes nothing and returns false, with a message on
    // standard error, when the segment does not fit its 16-bit length field.
    bool write(OutputStream& stream) override;
    // The length field's value: 16 plus the children's lengths.
    std::int64_t length() override;

    std::array<std::uint8_t, 6> exifHeader{};
    std::uint8_t byteOrder = 0;
    std::uint16_t tagMark = 0;
    std::int64_t tiffBase = 0;
};

// Parses the APP1 segment whose length field is at the cursor. Every read of
// the parse stays inside the segment. Returns null when the segment is not
// Exif data that parses whole (printing only the byte-order warning); the
// cursor is then at the segment's end. On success the cursor is at the
// segment's end as well.
std::unique_ptr<ExifSegment> parseExif(InputBuffer& input);

// The most nodes the parse of a segment whose length field says `length` can
// create: one value per byte at most, one entry per 12-byte record, and the
// directories, thumbnail entries, gap node and the segment itself.
std::size_t maxExifNodes(std::uint16_t length);

// The APP1 segment whose length field is at the cursor, as the scanner meets
// it: parsed as Exif data and added to `parent` when it parses and its nodes
// fit `budget`, otherwise left out. Never fails the scan; the cursor ends at
// the segment's end.
bool parseApp1Segment(InputBuffer& input, Node& parent, NodeBudget& budget);

}  // namespace jpegnorm
