#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "tree/node.h"
#include "tree/node_budget.h"

namespace jpegnorm {

class ByteCursor;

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
    // The length field the segment was read with (0 for one built in memory):
    // what it took in the input, where length() gives the fresh layout.
    std::uint16_t inputLength = 0;
};

// An APP1 segment with the Exif identifier and a TIFF header whose IFD0
// cannot be read: its body bytes, kept as they stand (generic segment form,
// code 0xFFE1), so that the Exif data is not lost with the flaw.
class UnparsedExifSegment : public Node {
  public:
    UnparsedExifSegment() : Node(kApp1SegmentCode) { hasLengthField = true; }
};

// Parses the APP1 segment whose length field is at the cursor. Every read of
// the parse stays inside the segment, and every node it makes is taken from
// `budget` before it is allocated. Returns null when the segment holds no
// TIFF header (printing the byte-order warning when its identifier says Exif
// and its mark is wrong), its
// IFD0 cannot be read or `budget` runs out (the parse stops there); parts
// left out of a segment that parses are named in warning lines (see
// parseIfd). Either way the cursor ends at the segment's end.
std::unique_ptr<ExifSegment> parseExif(ByteCursor& input, NodeBudget& budget);
// The same with the default budget of one parse.
std::unique_ptr<ExifSegment> parseExif(ByteCursor& input);

// The APP1 segment whose length field is at the cursor, as the scanner meets
// it, added to `parent`: an ExifSegment when it parses as Exif data and its
// nodes fit `budget`, taken from it as the parse makes them; an
// UnparsedExifSegment, with one warning line, when it has the Exif identifier
// and a TIFF header but IFD0 cannot be read, or its nodes run out before the
// parse ends (its partial tree then costs nothing); otherwise a generic
// segment node (code 0xFFE1, the body bytes) that the normalisation drops or
// keeps as a whole. Returns false, adding nothing, when the length field
// cannot be read, is below 2 or the body runs past the end of the input (T.81
// B.1.1.4), or when not even one node is left in `budget`. On success the
// cursor is at the segment's end.
bool parseApp1Segment(ByteCursor& input, Node& parent, NodeBudget& budget);

}  // namespace jpegnorm
