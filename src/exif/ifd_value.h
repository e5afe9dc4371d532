#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "exif/exif_constants.h"

namespace jpegnorm {

class ByteCursor;
class OutputStream;

// Size in bytes of one element of `type`: 1, 2, 4 or 8 for the types 1 to 12,
// 0 for any other number.
int typeSize(std::uint16_t type);

// One RATIONAL or SRATIONAL element (TIFF 6.0 section 2): two 32-bit halves,
// the numerator first. SRATIONAL halves are the bit patterns of signed numbers.
struct Fraction {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
};

// The elements of one directory entry (TIFF 6.0 section 2 field types), all of
// one type, in file order, as one block of typeSize(type) bytes per element in
// the host's byte order: for BYTE, ASCII, SBYTE and UNDEFINED the bytes
// themselves, for the other types their 16-, 32- or 64-bit numbers (a
// rational's two halves, a float's or a double's bit pattern). A MakerNote of
// 60 KB is one block of 60 KB, its length one multiplication, and reading or
// writing it one copy. Signed and unsigned types of one width are held alike;
// the sign matters only where a value is described.
class IfdValues {
  public:
    IfdValues() = default;
    // No elements, of `type`.
    explicit IfdValues(std::uint16_t type) : type_(type) {}
    // The `count` bytes at `bytes` as elements of a one-byte `type`.
    IfdValues(std::uint16_t type, const std::uint8_t* bytes, std::size_t count);

    std::uint16_t type() const { return type_; }
    // Number of elements: the entry's count on output.
    std::size_t size() const { return width() == 0 ? 0 : block_.size() / width(); }
    bool empty() const { return block_.empty(); }
    // Bytes the elements take in the TIFF structure: count times element size.
    std::int64_t length() const { return static_cast<std::int64_t>(block_.size()); }
    // The block; for a one-byte type, the elements as they stand in the file.
    const std::uint8_t* bytes() const { return block_.data(); }

    // Element `index` (below size()) as the unsigned number of its width; for
    // FLOAT and DOUBLE the bit pattern. Not for the rational types.
    std::uint64_t bitsAt(std::size_t index) const;
    // Element `index` (below size()) of a rational type.
    Fraction fractionAt(std::size_t index) const;

    // Appends an element of a type other than the rational ones, given as the
    // number of its width (the low typeSize(type()) bytes of `bits`). Does
    // nothing for a type that is not 1 to 12.
    void append(std::uint64_t bits);
    // Appends an element of a rational type.
    void append(Fraction fraction);
    void reserve(std::size_t count) { block_.reserve(count * width()); }

    // Writes the elements in `byteOrder` (0 little-endian, otherwise
    // big-endian) in one block write; returns its result.
    bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder) const;

  private:
    friend bool parseValues(ByteCursor& input, std::uint8_t byteOrder, std::uint16_t type,
                            std::uint32_t count, IfdValues& values);
    std::size_t width() const { return static_cast<std::size_t>(typeSize(type_)); }

    std::uint16_t type_ = 0;
    std::vector<std::uint8_t> block_;
};

// Reads `count` elements of `type` at the cursor in `byteOrder` into `values`,
// which then holds them and nothing else. Returns false, leaving `values` as
// it was, when `type` is not 1 to 12 (nothing read) or fewer than
// count x typeSize(type) bytes are left at the cursor (which has then failed,
// a failure looked at here). On success the cursor has moved by exactly that
// many bytes.
bool parseValues(ByteCursor& input, std::uint8_t byteOrder, std::uint16_t type, std::uint32_t count,
                 IfdValues& values);

}  // namespace jpegnorm
