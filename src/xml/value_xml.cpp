// Text of one element of a directory entry, per TIFF 6.0 field type. Values
// write no indentation and no line break: the entry's line holds them all.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "exif/ifd_value.h"
#include "xml/node_description.h"
#include "xml/xml.h"

namespace jpegnorm {

namespace {

// std::bit_cast where the library has it; libc++ 13 (the WebAssembly build's) has not.
template <typename To, typename From>
To bitCast(From bits) {
    static_assert(sizeof(To) == sizeof(From));
#if defined(__cpp_lib_bit_cast)
    return std::bit_cast<To>(bits);
#else
    To value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
#endif
}

// Shift_JIS as declared by the document: printable ASCII and the single-byte
// katakana 0xA1 to 0xDF stand for themselves.
constexpr std::uint8_t kFirstPrintable = 0x20;
constexpr std::uint8_t kLastPrintable = 0x7E;
constexpr std::uint8_t kFirstKatakana = 0xA1;
constexpr std::uint8_t kLastKatakana = 0xDF;

bool writesItself(std::uint8_t code) {
    if (code == '&' || code == '<') {
        return false;
    }
    return (code >= kFirstPrintable && code <= kLastPrintable) ||
           (code >= kFirstKatakana && code <= kLastKatakana);
}

// The bytes of an IEEE 754 value, most significant first, as the hexadecimal
// groups that precede its decimal form.
template <typename Bits>
void writeIeeeBytes(std::FILE* out, Bits bits) {
    constexpr std::size_t kBytes = sizeof(Bits);
    std::uint8_t bytes[kBytes];
    for (std::size_t i = 0; i < kBytes; ++i) {
        bytes[i] = static_cast<std::uint8_t>(bits >> (8 * (kBytes - 1 - i)));
    }
    writeHexBytes(out, bytes, kBytes, " ");
}

// LONG and RATIONAL are unsigned in TIFF but described as signed 32-bit
// numbers: 4294967295 reads -1.
long asSigned32(std::uint32_t value) {
    return static_cast<long>(static_cast<std::int32_t>(value));
}

// A MakerNote is tens of thousands of values: they are formatted here rather
// than through printf, which costs several times more per value.
void writeDecimal(std::FILE* out, long long value) {
    char text[24];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    std::fwrite(text, 1, static_cast<std::size_t>(end.ptr - text), out);
}

void writeHexByte(std::FILE* out, std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    putc_unlocked(kDigits[value >> 4], out);
    putc_unlocked(kDigits[value & 0xF], out);
}

void writeFraction(std::FILE* out, long long numerator, long long denominator) {
    writeDecimal(out, numerator);
    putc_unlocked('/', out);
    writeDecimal(out, denominator);
}

// SByte, SShort and SLong are the bit patterns of signed numbers.
template <typename Signed>
long long asSigned(std::uint64_t bits) {
    return static_cast<Signed>(bits);
}

void writeAscii(std::FILE* out, std::uint8_t code) {
    if (writesItself(code)) {
        putc_unlocked(code, out);
    } else {
        // Two hexadecimal digits inside a decimal-looking reference: the
        // established form of this description, kept for its readers.
        std::fputs("&#", out);
        writeHexByte(out, code);
        putc_unlocked(';', out);
    }
}

}  // namespace

// TIFF 6.0 section 2: the type number says how the element reads.
void writeValueXml(const IfdValues& values, std::size_t index, std::FILE* out) {
    switch (values.type()) {
        case kTypeByte:
        case kTypeShort:
            writeDecimal(out, static_cast<long long>(values.bitsAt(index)));
            break;
        case kTypeAscii:
            writeAscii(out, static_cast<std::uint8_t>(values.bitsAt(index)));
            break;
        case kTypeLong:
            writeDecimal(out, asSigned32(static_cast<std::uint32_t>(values.bitsAt(index))));
            break;
        case kTypeRational: {
            const Fraction fraction = values.fractionAt(index);
            writeFraction(out, asSigned32(fraction.numerator), asSigned32(fraction.denominator));
            break;
        }
        case kTypeSByte:
            writeDecimal(out, asSigned<std::int8_t>(values.bitsAt(index)));
            break;
        case kTypeUndefined:
            writeHexByte(out, static_cast<std::uint8_t>(values.bitsAt(index)));
            break;
        case kTypeSShort:
            writeDecimal(out, asSigned<std::int16_t>(values.bitsAt(index)));
            break;
        case kTypeSLong:
            writeDecimal(out, asSigned<std::int32_t>(values.bitsAt(index)));
            break;
        case kTypeSRational: {
            const Fraction fraction = values.fractionAt(index);
            writeFraction(out, asSigned32(fraction.numerator), asSigned32(fraction.denominator));
            break;
        }
        case kTypeFloat: {
            const auto bits = static_cast<std::uint32_t>(values.bitsAt(index));
            writeIeeeBytes(out, bits);
            std::fprintf(out, "(%f)", static_cast<double>(bitCast<float>(bits)));
            break;
        }
        case kTypeDouble: {
            const std::uint64_t bits = values.bitsAt(index);
            writeIeeeBytes(out, bits);
            std::fprintf(out, "(%lf)", bitCast<double>(bits));
            break;
        }
        default:
            break;
    }
}

}  // namespace jpegnorm
