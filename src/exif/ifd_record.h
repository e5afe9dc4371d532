#pragma once

#include <cstdint>
#include <optional>

namespace jpegnorm {

class InputBuffer;

// The layout of a TIFF structure (TIFF 6.0 section 2), shared by the
// directory reader, the writer and the MakerNote walk: the header, then
// directories of a 16-bit entry count, 12-byte records and a 32-bit next-IFD
// offset.
inline constexpr std::int64_t kTiffHeaderSize = 8;  // byte-order mark, 42, IFD0 offset
inline constexpr std::int64_t kIfd0OffsetInHeader = 4;
inline constexpr std::int64_t kCountSize = 2;
inline constexpr std::int64_t kRecordSize = 12;
inline constexpr std::int64_t kNextOffsetSize = 4;
// A record is tag (2), type (2), count (4) and the value field (4), which
// holds values of at most four bytes and the offset of larger ones.
inline constexpr std::int64_t kValueFieldInRecord = 8;
inline constexpr std::int64_t kInlineValueSize = 4;

// One 12-byte directory record as it stands in the file.
struct IfdRecord {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    // The value field read as a 32-bit number in the structure's byte
    // order: the offset of values of more than four bytes.
    std::uint32_t field = 0;
};

// The record at the cursor, in `byteOrder` (0 little-endian, 1 big-endian).
// On success the cursor is right behind it. None, with the cursor where it
// was, when fewer than 12 bytes are left: a record is read whole or not at
// all.
std::optional<IfdRecord> readIfdRecord(InputBuffer& input, std::uint8_t byteOrder);

}  // namespace jpegnorm
