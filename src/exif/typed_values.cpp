// TIFF 6.0 section 2 field types: one node per element, read and written in
// the byte order of the TIFF header. Reading an element and writing it back in
// the same byte order reproduces its bytes exactly.
#include <bit>
#include <cstdint>
#include <memory>

#include "exif/ifd_value.h"
#include "io/input_buffer.h"
#include "io/output_stream.h"

namespace jpegnorm {

namespace {

// The 64 bits of a DOUBLE in file order: most significant byte first in "MM"
// data, least significant first in "II" data.
bool readU64(InputBuffer& input, std::uint8_t byteOrder, std::uint64_t& out) {
    std::uint64_t bits = 0;
    for (unsigned i = 0; i < 8; ++i) {
        std::uint8_t byte;
        if (!input.readByte(byte)) {
            return false;
        }
        const unsigned shift = byteOrder != kLittleEndian ? 8 * (7 - i) : 8 * i;
        bits |= static_cast<std::uint64_t>(byte) << shift;
    }
    out = bits;
    return true;
}

bool writeU64(OutputStream& stream, std::uint8_t byteOrder, std::uint64_t bits) {
    std::uint8_t bytes[8];
    for (unsigned i = 0; i < 8; ++i) {
        const unsigned shift = byteOrder != kLittleEndian ? 8 * (7 - i) : 8 * i;
        bytes[i] = static_cast<std::uint8_t>(bits >> shift);
    }
    return stream.writeBytes(bytes, sizeof bytes);
}

// Both halves are written even when the first fails, so the layout behind
// them keeps its place.
bool writeRational(OutputStream& stream, std::uint8_t byteOrder, std::uint32_t numerator,
                   std::uint32_t denominator) {
    const bool first = stream.writeU32(numerator, byteOrder);
    const bool second = stream.writeU32(denominator, byteOrder);
    return first && second;
}

template <typename Value, typename Field>
std::unique_ptr<IfdValue> make(Field field) {
    return std::make_unique<Value>(field);
}

std::unique_ptr<IfdValue> parseByteSized(InputBuffer& input, std::uint16_t type) {
    std::uint8_t byte;
    if (!input.readByte(byte)) {
        return nullptr;
    }
    switch (type) {
        case kTypeByte:
            return make<ByteValue>(byte);
        case kTypeAscii:
            return make<AsciiValue>(byte);
        case kTypeSByte:
            return make<SByteValue>(static_cast<std::int8_t>(byte));
        default:
            return make<UndefinedValue>(byte);
    }
}

std::unique_ptr<IfdValue> parseShortSized(InputBuffer& input, std::uint8_t byteOrder,
                                          std::uint16_t type) {
    std::uint16_t bits;
    if (!input.readU16(bits, byteOrder)) {
        return nullptr;
    }
    if (type == kTypeSShort) {
        return make<SShortValue>(static_cast<std::int16_t>(bits));
    }
    return make<ShortValue>(bits);
}

std::unique_ptr<IfdValue> parseLongSized(InputBuffer& input, std::uint8_t byteOrder,
                                         std::uint16_t type) {
    std::uint32_t bits;
    if (!input.readU32(bits, byteOrder)) {
        return nullptr;
    }
    switch (type) {
        case kTypeSLong:
            return make<SLongValue>(static_cast<std::int32_t>(bits));
        case kTypeFloat:
            return make<FloatValue>(std::bit_cast<float>(bits));
        default:
            return make<LongValue>(bits);
    }
}

std::unique_ptr<IfdValue> parseRational(InputBuffer& input, std::uint8_t byteOrder,
                                        std::uint16_t type) {
    std::uint32_t numerator;
    std::uint32_t denominator;
    if (!input.readU32(numerator, byteOrder) || !input.readU32(denominator, byteOrder)) {
        return nullptr;
    }
    if (type == kTypeSRational) {
        return std::make_unique<SRationalValue>(static_cast<std::int32_t>(numerator),
                                                static_cast<std::int32_t>(denominator));
    }
    return std::make_unique<RationalValue>(numerator, denominator);
}

std::unique_ptr<IfdValue> parseDouble(InputBuffer& input, std::uint8_t byteOrder) {
    std::uint64_t bits;
    if (!readU64(input, byteOrder, bits)) {
        return nullptr;
    }
    return make<DoubleValue>(std::bit_cast<double>(bits));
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

std::unique_ptr<IfdValue> parseValue(InputBuffer& input, std::uint8_t byteOrder,
                                     std::uint16_t type) {
    switch (type) {
        case kTypeByte:
        case kTypeAscii:
        case kTypeSByte:
        case kTypeUndefined:
            return parseByteSized(input, type);
        case kTypeShort:
        case kTypeSShort:
            return parseShortSized(input, byteOrder, type);
        case kTypeLong:
        case kTypeSLong:
        case kTypeFloat:
            return parseLongSized(input, byteOrder, type);
        case kTypeRational:
        case kTypeSRational:
            return parseRational(input, byteOrder, type);
        case kTypeDouble:
            return parseDouble(input, byteOrder);
        default:
            return nullptr;
    }
}

bool IfdValue::writeOrdered(OutputStream&, std::uint8_t) {
    return true;
}

bool ByteValue::writeOrdered(OutputStream& stream, std::uint8_t) {
    return stream.writeByte(value);
}

bool AsciiValue::writeOrdered(OutputStream& stream, std::uint8_t) {
    return stream.writeByte(value);
}

bool ShortValue::writeOrdered(OutputStream& stream, std::uint8_t byteOrder) {
    return stream.writeU16(value, byteOrder);
}

bool LongValue::writeOrdered(OutputStream& stream, std::uint8_t byteOrder) {
    return stream.writeU32(value, byteOrder);
}

bool RationalValue::writeOrdered(OutputStream& stream, std::uint8_t byteOrder) {
    return writeRational(stream, byteOrder, numerator, denominator);
}

bool SByteValue::writeOrdered(OutputStream& stream, std::uint8_t) {
    return stream.writeByte(static_cast<std::uint8_t>(value));
}

bool UndefinedValue::writeOrdered(OutputStream& stream, std::uint8_t) {
    return stream.writeByte(value);
}

bool SShortValue::writeOrdered(OutputStream& stream, std::uint8_t byteOrder) {
    return stream.writeU16(static_cast<std::uint16_t>(value), byteOrder);
}

bool SLongValue::writeOrdered(OutputStream& stream, std::uint8_t byteOrder) {
    return stream.writeU32(static_cast<std::uint32_t>(value), byteOrder);
}

bool SRationalValue::writeOrdered(OutputStream& stream, std::uint8_t byteOrder) {
    return writeRational(stream, byteOrder, static_cast<std::uint32_t>(numerator),
                         static_cast<std::uint32_t>(denominator));
}

bool FloatValue::writeOrdered(OutputStream& stream, std::uint8_t byteOrder) {
    return stream.writeU32(std::bit_cast<std::uint32_t>(value), byteOrder);
}

bool DoubleValue::writeOrdered(OutputStream& stream, std::uint8_t byteOrder) {
    return writeU64(stream, byteOrder, std::bit_cast<std::uint64_t>(value));
}

}  // namespace jpegnorm
