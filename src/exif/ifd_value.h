#pragma once

#include <cstdint>
#include <memory>

#include "exif/exif_constants.h"
#include "exif/value_pool.h"
#include "tree/node.h"

namespace jpegnorm {

class InputBuffer;

// One element of a directory entry's values (TIFF 6.0 section 2 field types).
// A value node has code 0, no data and no children; it is owned by its
// IfdEntry's values, not by any children sequence.
class IfdValue : public Node {
  public:
    IfdValue() : Node(0) {}
    // Value nodes come by the ten thousand; they live in the value pool.
    static void* operator new(std::size_t size) { return value_pool::allocate(size); }
    static void operator delete(void* pointer, std::size_t size) {
        value_pool::release(pointer, size);
    }
    std::int64_t length() override { return 0; }
    bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder) override;
    // The TIFF type number of the class.
    virtual std::uint16_t type() const = 0;
};

class ByteValue final : public IfdValue {
  public:
    explicit ByteValue(std::uint8_t value) : value(value) {}
    std::int64_t length() override { return 1; }
    bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder) override;
    std::uint16_t type() const override { return kTypeByte; }
    std::uint8_t value;
};

class AsciiValue final : public IfdValue {
  public:
    explicit AsciiValue(std::uint8_t value) : value(value) {}
    std::int64_t length() override { return 1; }
    bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder) override;
    std::uint16_t type() const override { return kTypeAscii; }
    std::uint8_t value;
};

class ShortValue final : public IfdValue {
  public:
    explicit ShortValue(std::uint16_t value) : value(value) {}
    std::int64_t length() override { return 2; }
    bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder) override;
    std::uint16_t type() const override { return kTypeShort; }
    std::uint16_t value;
};

class LongValue final : public IfdValue {
  public:
    explicit LongValue(std::uint32_t value) : value(value) {}
    std::int64_t length() override { return 4; }
    bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder) override;
    std::uint16_t type() const override { return kTypeLong; }
    std::uint32_t value;
};

class RationalValue final : public IfdValue {
  public:
    RationalValue(std::uint32_t numerator, std::uint32_t denominator)
        : numerator(numerator), denominator(denominator) {}
    std::int64_t length() override { return 8; }
    bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder) override;
    std::uint16_t type() const override { return kTypeRational; }
    std::uint32_t numerator;
    std::uint32_t denominator;
};

class SByteValue final : public IfdValue {
  public:
    explicit SByteValue(std::int8_t value) : value(value) {}
    std::int64_t length() override { return 1; }
    bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder) override;
    std::uint16_t type() const override { return kTypeSByte; }
    std::int8_t value;
};

class UndefinedValue final : public IfdValue {
  public:
    explicit UndefinedValue(std::uint8_t value) : value(value) {}
    std::int64_t length() override { return 1; }
    bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder) override;
    std::uint16_t type() const override { return kTypeUndefined; }
    std::uint8_t value;
};

class SShortValue final : public IfdValue {
  public:
    explicit SShortValue(std::int16_t value) : value(value) {}
    std::int64_t length() override { return 2; }
    bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder) override;
    std::uint16_t type() const override { return kTypeSShort; }
    std::int16_t value;
};

class SLongValue final : public IfdValue {
  public:
    explicit SLongValue(std::int32_t value) : value(value) {}
    std::int64_t length() override { return 4; }
    bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder) override;
    std::uint16_t type() const override { return kTypeSLong; }
    std::int32_t value;
};

class SRationalValue final : public IfdValue {
  public:
    SRationalValue(std::int32_t numerator, std::int32_t denominator)
        : numerator(numerator), denominator(denominator) {}
    std::int64_t length() override { return 8; }
    bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder) override;
    std::uint16_t type() const override { return kTypeSRational; }
    std::int32_t numerator;
    std::int32_t denominator;
};

class FloatValue final : public IfdValue {
  public:
    explicit FloatValue(float value) : value(value) {}
    std::int64_t length() override { return 4; }
    bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder) override;
    std::uint16_t type() const override { return kTypeFloat; }
    float value;
};

class DoubleValue final : public IfdValue {
  public:
    explicit DoubleValue(double value) : value(value) {}
    std::int64_t length() override { return 8; }
    bool writeOrdered(OutputStream& stream, std::uint8_t byteOrder) override;
    std::uint16_t type() const override { return kTypeDouble; }
    double value;
};

// Size in bytes of one element of `type`: 1, 2, 4 or 8 for the types 1 to 12,
// 0 for any other number.
int typeSize(std::uint16_t type);

// Reads one element of `type` at the cursor in `byteOrder`. Returns null when
// `type` is not 1 to 12 (nothing read) or the input ends (bytes read before
// the missing one stay consumed). On success the cursor has moved by exactly
// typeSize(type).
std::unique_ptr<IfdValue> parseValue(InputBuffer& input, std::uint8_t byteOrder,
                                     std::uint16_t type);

}  // namespace jpegnorm
