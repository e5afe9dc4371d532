#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace jpegnorm {

class ByteCursor;

// Exif 2.32 4.6.5 leaves the MakerNote (tag 0x927C) to the maker. Most are an
// IFD behind a maker's header whose value offsets count from the TIFF header
// of the Exif data, others from the MakerNote's own start; some values lie
// just behind the MakerNote's count. A reader finds them only as long as the
// bytes stay where those offsets say, so the writer lays the MakerNote out at
// its input offset whenever it can, and otherwise moves its offsets with it.

// Where the value offsets of a MakerNote's IFD count from.
enum class MakerNoteBase {
    Unknown,     // no IFD recognised: the bytes are carried as they are
    TiffHeader,  // offsets from the TIFF header of the Exif data
    Own,         // offsets from a point inside the MakerNote (its start, or its own TIFF header)
};

// What a MakerNote looks like inside: its IFD, and how its offsets count.
struct MakerNoteFormat {
    MakerNoteBase base = MakerNoteBase::Unknown;
    std::int64_t ifdStart = 0;    // position of the IFD in the MakerNote
    std::int64_t offsetBase = 0;  // position in the MakerNote that Own offsets count from
    std::uint8_t byteOrder = 0;
};

// What the parse keeps of a MakerNote entry besides its values.
struct MakerNoteSource {
    std::int64_t offset = 0;  // of its first byte from the TIFF header, in the input
    // Bytes right behind its count that its IFD points at (a value that
    // starts inside the MakerNote and ends outside, or lies just behind it).
    std::vector<std::uint8_t> beyondCount;
    MakerNoteFormat format;
    // Set by the layout before writing: zero bytes written before the
    // MakerNote so that it lands at `offset` again, and where it lands (an
    // offset from the TIFF header of the output).
    std::int64_t padding = 0;
    std::int64_t placedAt = 0;
};

inline constexpr std::uint16_t kTagMakerNote = 0x927C;

// Recognises the `count` MakerNote bytes at `bytes` by the maker's header;
// `exifByteOrder` is the byte order of the enclosing Exif data.
MakerNoteFormat makerNoteFormat(const std::uint8_t* bytes, std::int64_t count,
                                std::uint8_t exifByteOrder);

// What the bytes a MakerNote points at lacked in the input.
struct MakerNoteShortfall {
    // Bytes behind its count that it points at and the input's Exif data
    // does not hold: they are kept as zeros.
    std::int64_t zeroFilled = 0;
    // Whether it points past what an APP1 segment can hold (65,526 bytes
    // from the TIFF header, the last word boundary in its 65,533 body
    // bytes): what it names there is cut at that point, and a value that
    // starts there or is larger than that names nothing to keep.
    bool cut = false;
};

// The MakerNote of `count` bytes at `offset` in `tiff` (a view of the TIFF
// structure, offsets from its first byte): its format and the bytes behind
// its count that its IFD points at, up to the end of the furthest thing it
// names, or of what an APP1 segment can hold. What those bytes are is a
// function of the MakerNote's own bytes and references, not of where `tiff`
// ends: those the input lacks are zeros, said in `shortfall`, so that the
// output, which holds them, gives the same bytes when it is read again.
// None when the MakerNote itself does not lie in `tiff`.
std::optional<MakerNoteSource> readMakerNoteSource(const ByteCursor& tiff, std::int64_t offset,
                                                   std::int64_t count, std::uint8_t exifByteOrder,
                                                   MakerNoteShortfall& shortfall);

// Moves the value offsets of the MakerNote in `bytes` (its bytes and those
// beyond its count) by `shift`, for a MakerNote whose offsets count from the
// TIFF header and which now lies `shift` bytes further on. Offsets that do
// not point into the MakerNote's bytes are left alone: they name data that
// did not move with it.
void shiftMakerNoteOffsets(std::vector<std::uint8_t>& bytes, std::int64_t count,
                           const MakerNoteSource& source, std::int64_t shift);

}  // namespace jpegnorm
