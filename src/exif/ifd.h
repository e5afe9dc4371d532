#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exif/exif_constants.h"
#include "exif/ifd_value.h"
#include "exif/makernote.h"
#include "io/fault.h"
#include "tree/node.h"

namespace jpegnorm {

class ByteCursor;
class NodeBudget;

// An image file directory (TIFF 6.0 section 2). Its children are its entries.
class Ifd : public Node {
  public:
    Ifd() : Node(kIfdCode) {}
    // Everything the directory writes: count, records, next-IFD offset, value
    // area and tail area.
    std::int64_t length() override;
    // Writes the directory at the stream's position and leaves the stream at
    // that position plus length().
    bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder) override;
    // Output position of the TIFF header of the enclosing EXIF segment.
    std::int64_t tiffBase() const;

    // The directory written right behind this one in the main chain, or null.
    // Set only by the EXIF segment's write.
    Ifd* next = nullptr;
};

// One directory entry. Ordinary entries hold their elements in `values`, one
// typed block (not a node per element); pointer entries (Exif, GPS,
// Interoperability) hold their directories as children; the
// thumbnail-location entry holds the thumbnail bytes as data.
class IfdEntry : public Node {
  public:
    IfdEntry() : Node(kIfdEntryCode) {}
    IfdEntry(std::uint16_t tag, std::uint16_t type) : Node(kIfdEntryCode), tag(tag), type(type) {}
    // Bytes of the entry's data: values (their count times their element
    // size), sub-directories or thumbnail.
    std::int64_t length() override;
    // Writes the entry's data at the stream's position (not its record).
    bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder) override;

    // Writes a MakerNote laid out by layOutSegment (directory_layout.h).
    bool writeMakerNote(OutputStream& stream, std::uint8_t byteOrder);

    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    IfdValues values;
    // A MakerNote's place in the input and what lies behind it; none for
    // every other entry.
    std::optional<MakerNoteSource> makerNote;
};

// Reads IFD0 at the cursor with everything its entries point to, and the
// directories chained behind it (IFD1, ...), attaching them to `parent`.
// Offsets count from `tiffStart`; nothing is read outside `input`, which ends
// with the segment. A flaw costs the flawed part only: an entry of unknown
// type or with values outside the segment, a pointer whose directory lies
// outside the segment, overlaps a directory met before or cannot be read, a
// next-IFD link that leads nowhere. Each is left out with one warning line
// (`EXIF <directory> entry 0x<tag> left out: <reason>`). The next-IFD offset
// of a sub-directory is not followed, and SubIFDs (0x014A) are left out. The
// parse is bounded whatever the offsets say: the value bytes and the
// thumbnail bytes taken may each not exceed the bytes from `tiffStart` to the
// end of `input`, a table whose entries claim more than that is refused
// whole, directory tables may not overlap, a segment holds at most
// kMaxDirectoriesPerSegment of them, and they nest at most 8 levels below
// the main chain (a cursor failed on entry, moved past its end, fails the
// parse as pointing outside the segment). Every directory, entry and value is taken from `nodes`
// before it is allocated. Fails with Status::Rejected and the reason,
// printing nothing, when IFD0 itself cannot be read (nothing attached) or `nodes`
// runs out (the parse stops there; what it attached is to be dropped, and
// the warnings about left-out parts are not printed, since nothing of the
// segment is used). On success the warning lines are printed and the cursor
// is at the end of the furthest data read for the last directory of the
// chain, or right behind its table.
Fault parseIfd(ByteCursor& input, std::uint8_t byteOrder, Node& parent, std::int64_t tiffStart,
               NodeBudget& nodes);

// Appends the thumbnail-location entry (with `length` bytes at `position` as
// its data) and the thumbnail-length entry to `directory`. Returns false,
// adding nothing, when those bytes do not all lie inside `input`.
bool addThumbnailEntries(const ByteCursor& input, Ifd& directory, std::int64_t position,
                         std::int64_t length);

}  // namespace jpegnorm
