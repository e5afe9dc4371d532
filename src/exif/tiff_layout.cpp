#include "exif/tiff_layout.h"

namespace jpegnorm {

std::optional<TiffHeader> readTiffHeader(ByteCursor& input) {
    const std::uint8_t first = input.readU8();
    const std::uint8_t second = input.readU8();
    const std::optional<std::uint8_t> order = byteOrderOfMark(first, second);
    if (input.failed() || !order) {
        return std::nullopt;
    }
    TiffHeader header;
    header.byteOrder = *order;
    header.tagMark = input.readU16(byteOrderOf(*order));
    header.firstOffset = input.readU32(byteOrderOf(*order));
    if (input.failed()) {
        return std::nullopt;
    }
    return header;
}

void putU32(std::vector<std::uint8_t>& bytes, std::int64_t at, std::uint32_t value,
            std::uint8_t byteOrder) {
    for (int i = 0; i < 4; ++i) {
        const int shift = byteOrder == kBigEndian ? 24 - 8 * i : 8 * i;
        bytes[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(value >> shift);
    }
}

}  // namespace jpegnorm
