#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace jpegnorm {

// The MPF APP2 segment (CIPA DC-007 5.2): its body is "MPF\0", then the MP
// header, a TIFF header (byte order, 42, the offset of the MP Index IFD from
// the header), then the MP Index IFD, a TIFF directory. Its MP Entry value,
// UNDEFINED, holds 16 bytes per image: individual image attribute, size,
// data offset, two dependent image entry numbers.
inline constexpr std::int64_t kMpfIdentifierSize = 4;
inline constexpr std::uint16_t kTagMpEntry = 0xB002;
inline constexpr std::int64_t kMpEntrySize = 16;
inline constexpr std::int64_t kSizeInMpEntry = 4;
inline constexpr std::int64_t kDataOffsetInMpEntry = 8;

// One MP Entry's size and data offset, and where their fields stand in the
// segment body.
struct MpEntry {
    std::int64_t sizeAt = 0;
    std::int64_t offsetAt = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;  // from the MP header; 0 for the primary image
};

struct MpIndex {
    std::uint8_t byteOrder = 0;  // kLittleEndian or kBigEndian
    std::vector<MpEntry> entries;
};

// The MP Entry array of the segment body `body`, in entry order. None when
// the header has no byte-order mark, the MP Index IFD or one of its records
// does not lie whole in the body, no record is an MP Entry, or the first MP
// Entry's bytes are no whole number of entries or do not lie in the body.
std::optional<MpIndex> readMpIndex(std::span<const std::uint8_t> body);

}  // namespace jpegnorm
