#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "exif/exif_constants.h"
#include "io/byte_cursor.h"

namespace jpegnorm {

// The layout of a TIFF structure (TIFF 6.0 section 2), in one place for every
// reader and writer of one: Exif data, MakerNotes with a header or an IFD of
// their own, and the MP Index IFD of an MPF segment (CIPA DC-007 5.2.2).
// The header is the byte-order mark, the tag mark 42 and the offset of the
// first IFD; a directory is a 16-bit entry count, 12-byte records and a
// 32-bit next-IFD offset.
inline constexpr std::int64_t kTiffHeaderSize = 8;
inline constexpr std::int64_t kIfd0OffsetInHeader = 4;
inline constexpr std::int64_t kCountSize = 2;
inline constexpr std::int64_t kRecordSize = 12;
inline constexpr std::int64_t kNextOffsetSize = 4;
// A record is tag (2), type (2), count (4) and the value field (4), which
// holds values of at most four bytes and the offset of larger ones.
inline constexpr std::int64_t kValueFieldInRecord = 8;
inline constexpr std::int64_t kInlineValueSize = 4;
// The byte-order mark: "II" little-endian, "MM" big-endian, each byte twice.
inline constexpr std::uint8_t kLittleEndianMark = 'I';
inline constexpr std::uint8_t kBigEndianMark = 'M';

// The cursor's byte order for the header's flag (kLittleEndian, kBigEndian).
inline constexpr ByteOrder byteOrderOf(std::uint8_t flag) {
    return flag == kLittleEndian ? ByteOrder::Little : ByteOrder::Big;
}

// The byte order a mark names, or none when the two bytes are no mark.
inline std::optional<std::uint8_t> byteOrderOfMark(std::uint8_t first, std::uint8_t second) {
    if (first != second) {
        return std::nullopt;
    }
    if (first == kBigEndianMark) {
        return kBigEndian;
    }
    if (first == kLittleEndianMark) {
        return kLittleEndian;
    }
    return std::nullopt;
}

// A TIFF header as read.
struct TiffHeader {
    std::uint8_t byteOrder = kLittleEndian;
    std::uint16_t tagMark = 0;      // 42 in TIFF; MPF and some writers differ
    std::uint32_t firstOffset = 0;  // of IFD0, from the header's first byte
};

// The header at the cursor, the cursor then right behind it; none when the
// bytes there are no byte-order mark or end inside the header (the cursor
// has then failed, and that failure counts as looked at). The tag mark is
// not checked.
std::optional<TiffHeader> readTiffHeader(ByteCursor& input);

// Writes `value` over the four bytes at `at` of `bytes` in `byteOrder` (the
// header's flag): an offset field changed in place. The caller has checked
// that they lie inside `bytes`.
void putU32(std::vector<std::uint8_t>& bytes, std::int64_t at, std::uint32_t value,
            std::uint8_t byteOrder);

}  // namespace jpegnorm
