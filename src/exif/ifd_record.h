#pragma once

#include <cstdint>
#include <optional>

#include "exif/tiff_layout.h"

namespace jpegnorm {

// One 12-byte directory record as it stands in the file.
struct IfdRecord {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    // The value field read as a 32-bit number in the structure's byte
    // order: the offset of values of more than four bytes.
    std::uint32_t field = 0;
};

// The one reader of a directory record (TIFF 6.0 section 2): the record at
// the cursor, in `byteOrder`, the cursor then right behind it. None when
// fewer than 12 bytes are left: a record is read whole or not at all, and the
// cursor has then failed (a failure this reader has looked at).
std::optional<IfdRecord> readIfdRecord(ByteCursor& input, ByteOrder byteOrder);

// The record `index` of the directory whose entry count stands at `table`
// in `input`, read by a cursor of its own; none when it does not lie whole in
// `input`.
std::optional<IfdRecord> readIfdRecordAt(const ByteCursor& input, std::int64_t table,
                                         std::int64_t index, ByteOrder byteOrder);

// Where the value field of that record stands.
inline constexpr std::int64_t valueFieldOf(std::int64_t table, std::int64_t index) {
    return table + kCountSize + kRecordSize * index + kValueFieldInRecord;
}

}  // namespace jpegnorm
