// Text of one element of a directory entry, per TIFF 6.0 field type. Values
// write no indentation and no line break: the entry's line holds them all.
#include <bit>
#include <charconv>
#include <cstdint>

#include "exif/ifd_value.h"
#include "xml/node_description.h"
#include "xml/xml.h"

namespace jpegnorm {

namespace {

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

void writeByteValue(const ByteValue& element, std::FILE* out) {
    writeDecimal(out, element.value);
}

void writeAsciiValue(const AsciiValue& element, std::FILE* out) {
    if (writesItself(element.value)) {
        putc_unlocked(element.value, out);
    } else {
        // Two hexadecimal digits inside a decimal-looking reference: the
        // established form of this description, kept for its readers.
        std::fputs("&#", out);
        writeHexByte(out, element.value);
        putc_unlocked(';', out);
    }
}

void writeShortValue(const ShortValue& element, std::FILE* out) {
    writeDecimal(out, element.value);
}

void writeLongValue(const LongValue& element, std::FILE* out) {
    writeDecimal(out, asSigned32(element.value));
}

void writeRationalValue(const RationalValue& element, std::FILE* out) {
    writeFraction(out, asSigned32(element.numerator), asSigned32(element.denominator));
}

void writeSByteValue(const SByteValue& element, std::FILE* out) {
    writeDecimal(out, element.value);
}

void writeUndefinedValue(const UndefinedValue& element, std::FILE* out) {
    writeHexByte(out, element.value);
}

void writeSShortValue(const SShortValue& element, std::FILE* out) {
    writeDecimal(out, element.value);
}

void writeSLongValue(const SLongValue& element, std::FILE* out) {
    writeDecimal(out, element.value);
}

void writeSRationalValue(const SRationalValue& element, std::FILE* out) {
    writeFraction(out, element.numerator, element.denominator);
}

void writeFloatValue(const FloatValue& element, std::FILE* out) {
    writeIeeeBytes(out, std::bit_cast<std::uint32_t>(element.value));
    std::fprintf(out, "(%f)", static_cast<double>(element.value));
}

void writeDoubleValue(const DoubleValue& element, std::FILE* out) {
    writeIeeeBytes(out, std::bit_cast<std::uint64_t>(element.value));
    std::fprintf(out, "(%lf)", element.value);
}

}  // namespace

// TIFF 6.0 section 2: the type number names the element's class.
void writeValueXml(const IfdValue& value, std::FILE* out) {
    switch (value.type()) {
        case kTypeByte:
            writeByteValue(static_cast<const ByteValue&>(value), out);
            break;
        case kTypeAscii:
            writeAsciiValue(static_cast<const AsciiValue&>(value), out);
            break;
        case kTypeShort:
            writeShortValue(static_cast<const ShortValue&>(value), out);
            break;
        case kTypeLong:
            writeLongValue(static_cast<const LongValue&>(value), out);
            break;
        case kTypeRational:
            writeRationalValue(static_cast<const RationalValue&>(value), out);
            break;
        case kTypeSByte:
            writeSByteValue(static_cast<const SByteValue&>(value), out);
            break;
        case kTypeUndefined:
            writeUndefinedValue(static_cast<const UndefinedValue&>(value), out);
            break;
        case kTypeSShort:
            writeSShortValue(static_cast<const SShortValue&>(value), out);
            break;
        case kTypeSLong:
            writeSLongValue(static_cast<const SLongValue&>(value), out);
            break;
        case kTypeSRational:
            writeSRationalValue(static_cast<const SRationalValue&>(value), out);
            break;
        case kTypeFloat:
            writeFloatValue(static_cast<const FloatValue&>(value), out);
            break;
        case kTypeDouble:
            writeDoubleValue(static_cast<const DoubleValue&>(value), out);
            break;
        default:
            break;
    }
}

}  // namespace jpegnorm
