// TIFF 6.0 section 2 field types: an entry's elements as one block, read and
// written in the byte order of the TIFF header. Reading elements and writing
// them back in the same byte order reproduces their bytes exactly.
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "exif/ifd_value.h"
#include "io/byte_cursor.h"
#include "io/output_stream.h"

namespace jpegnorm {

namespace {

// Bytes that turn round together when the byte order differs: each element,
// but each half of a rational (TIFF 6.0 section 2: two LONGs or SLONGs).
std::size_t unitOf(std::uint16_t type) {
    if (type == kTypeRational || type == kTypeSRational) {
        return 4;
    }
    return static_cast<std::size_t>(typeSize(type));
}

// Whether data in `byteOrder` (0 little-endian, otherwise big-endian) has its
// units the other way round from the host.
bool differsFromHost(std::uint8_t byteOrder) {
    const bool bigEndianData = byteOrder != kLittleEndian;
    return bigEndianData != (std::endian::native == std::endian::big);
}

template <typename Unit>
Unit reversed(Unit unit) {
    if constexpr (sizeof(Unit) == 2) {
        return __builtin_bswap16(unit);
    } else if constexpr (sizeof(Unit) == 4) {
        return __builtin_bswap32(unit);
    } else {
        return __builtin_bswap64(unit);
    }
}

template <typename Unit>
void reverseEach(std::uint8_t* bytes, std::size_t size) {
    for (std::size_t at = 0; at + sizeof(Unit) <= size; at += sizeof(Unit)) {
        Unit unit;
        std::memcpy(&unit, bytes + at, sizeof unit);
        unit = reversed(unit);
        std::memcpy(bytes + at, &unit, sizeof unit);
    }
}

// Turns round the bytes of every `unit`-byte unit of the block.
void reverseUnits(std::uint8_t* bytes, std::size_t size, std::size_t unit) {
    switch (unit) {
        case 2:
            reverseEach<std::uint16_t>(bytes, size);
            break;
        case 4:
            reverseEach<std::uint32_t>(bytes, size);
            break;
        case 8:
            reverseEach<std::uint64_t>(bytes, size);
            break;
        default:
            break;
    }
}

template <typename Number>
Number numberAt(const std::vector<std::uint8_t>& block, std::size_t at) {
    Number number;
    std::memcpy(&number, block.data() + at, sizeof number);
    return number;
}

template <typename Number>
void appendNumber(std::vector<std::uint8_t>& block, Number number) {
    std::uint8_t bytes[sizeof number];
    std::memcpy(bytes, &number, sizeof number);
    block.insert(block.end(), bytes, bytes + sizeof bytes);
}

}  // namespace

int typeSize(std::uint16_t type) {
    switch (type) {
        case kTypeByte:
        case kTypeAscii:
        case kTypeSByte:
        case kTypeUndefined:
            return 1;
        case kTypeShort:
        case kTypeSShort:
            return 2;
        case kTypeLong:
        case kTypeSLong:
        case kTypeFloat:
            return 4;
        case kTypeRational:
        case kTypeSRational:
        case kTypeDouble:
            return 8;
        default:
            return 0;
    }
}

IfdValues::IfdValues(std::uint16_t type, const std::uint8_t* bytes, std::size_t count)
    : type_(type) {
    if (width() == 1 && count > 0) {
        block_.assign(bytes, bytes + count);
    }
}

std::uint64_t IfdValues::bitsAt(std::size_t index) const {
    const std::size_t at = index * width();
    switch (width()) {
        case 1:
            return block_[at];
        case 2:
            return numberAt<std::uint16_t>(block_, at);
        case 4:
            return numberAt<std::uint32_t>(block_, at);
        default:
            return numberAt<std::uint64_t>(block_, at);
    }
}

Fraction IfdValues::fractionAt(std::size_t index) const {
    const std::size_t at = index * width();
    return {numberAt<std::uint32_t>(block_, at), numberAt<std::uint32_t>(block_, at + 4)};
}

void IfdValues::append(std::uint64_t bits) {
    switch (width()) {
        case 1:
            block_.push_back(static_cast<std::uint8_t>(bits));
            break;
        case 2:
            appendNumber(block_, static_cast<std::uint16_t>(bits));
            break;
        case 4:
            appendNumber(block_, static_cast<std::uint32_t>(bits));
            break;
        case 8:
            appendNumber(block_, bits);
            break;
        default:
            break;
    }
}

void IfdValues::append(Fraction fraction) {
    appendNumber(block_, fraction.numerator);
    appendNumber(block_, fraction.denominator);
}

bool IfdValues::writeOrdered(OutputStream& stream, std::uint8_t byteOrder) const {
    const std::size_t unit = unitOf(type_);
    // An entry of count 0 has no block at all: nothing to copy or turn round.
    if (block_.empty() || unit <= 1 || !differsFromHost(byteOrder)) {
        return stream.writeBytes(block_.data(), block_.size());
    }
    // Most entries are a few bytes: turned round on the stack.
    std::uint8_t small[64];
    std::vector<std::uint8_t> large;
    std::uint8_t* bytes = small;
    if (block_.size() > sizeof small) {
        large.resize(block_.size());
        bytes = large.data();
    }
    std::memcpy(bytes, block_.data(), block_.size());
    reverseUnits(bytes, block_.size(), unit);
    return stream.writeBytes(bytes, block_.size());
}

bool parseValues(ByteCursor& input, std::uint8_t byteOrder, std::uint16_t type, std::uint32_t count,
                 IfdValues& values) {
    const int size = typeSize(type);
    if (size == 0) {
        return false;
    }
    // At most 8 x (2^32 - 1): no overflow in 64 bits.
    const std::span<const std::uint8_t> bytes =
        input.readBytes(static_cast<std::int64_t>(size) * count);
    if (input.failed()) {
        return false;
    }
    values.type_ = type;
    values.block_.assign(bytes.begin(), bytes.end());
    if (differsFromHost(byteOrder)) {
        reverseUnits(values.block_.data(), values.block_.size(), unitOf(type));
    }
    return true;
}

}  // namespace jpegnorm
