#include <gtest/gtest.h>

#include "exif/ifd_value.h"
#include "exif_fixtures.h"
#include "io/input_buffer.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

TEST(TypedValuesTest, TypeSizes) {
    const int expected[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 0};
    for (std::uint16_t type = 0; type < std::size(expected); ++type) {
        EXPECT_EQ(typeSize(type), expected[type]) << "type " << type;
    }
    EXPECT_EQ(typeSize(0xFFFF), 0);
}

struct ValueCase {
    const char* name;
    std::uint16_t type;
    std::uint8_t byteOrder;
    Bytes bytes;
    const char* expected;  // describeValue of the element read
};

// Each element read from `bytes` and written back in the same byte order gives
// the same bytes; the fields show which byte is significant.
const ValueCase kValueCases[] = {
    {"byte", kTypeByte, kBigEndian, {0xAB}, "1:171"},
    {"ascii", kTypeAscii, kLittleEndian, {'A'}, "2:65"},
    {"short big-endian", kTypeShort, kBigEndian, {0x01, 0x02}, "3:258"},
    {"short little-endian", kTypeShort, kLittleEndian, {0x01, 0x02}, "3:513"},
    {"long big-endian", kTypeLong, kBigEndian, {0x12, 0x34, 0x56, 0x78}, "4:305419896"},
    {"long little-endian", kTypeLong, kLittleEndian, {0x12, 0x34, 0x56, 0x78}, "4:2018915346"},
    {"rational little-endian", kTypeRational, kLittleEndian, {1, 0, 0, 0, 2, 0, 0, 0}, "5:1/2"},
    {"rational big-endian", kTypeRational, kBigEndian, {0, 0, 0, 1, 0, 0, 0, 2}, "5:1/2"},
    {"sbyte", kTypeSByte, kLittleEndian, {0xFF}, "6:-1"},
    {"undefined", kTypeUndefined, kBigEndian, {0x80}, "7:128"},
    {"sshort big-endian", kTypeSShort, kBigEndian, {0xFF, 0xFE}, "8:-2"},
    {"sshort little-endian", kTypeSShort, kLittleEndian, {0xFF, 0xFE}, "8:-257"},
    {"slong big-endian", kTypeSLong, kBigEndian, {0xFF, 0xFF, 0xFF, 0xFE}, "9:-2"},
    {"slong little-endian", kTypeSLong, kLittleEndian, {0xFE, 0xFF, 0xFF, 0xFF}, "9:-2"},
    {"srational big-endian",
     kTypeSRational,
     kBigEndian,
     {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2},
     "10:-1/2"},
    {"srational little-endian",
     kTypeSRational,
     kLittleEndian,
     {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0},
     "10:-1/2"},
    {"float big-endian", kTypeFloat, kBigEndian, {0x3F, 0x80, 0x00, 0x00}, "11:3f800000"},
    {"float little-endian", kTypeFloat, kLittleEndian, {0x00, 0x00, 0x80, 0x3F}, "11:3f800000"},
    {"double big-endian",
     kTypeDouble,
     kBigEndian,
     {0x3F, 0xF0, 0, 0, 0, 0, 0, 0},
     "12:3ff0000000000000"},
    {"double little-endian",
     kTypeDouble,
     kLittleEndian,
     {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
     "12:3ff0000000000000"},
    {"double asymmetric bytes",
     kTypeDouble,
     kLittleEndian,
     {1, 2, 3, 4, 5, 6, 7, 8},
     "12:0807060504030201"},
};

TEST(TypedValuesTest, ReadAndWrittenBackInBothByteOrders) {
    for (const ValueCase& c : kValueCases) {
        SCOPED_TRACE(c.name);
        Bytes input = ByteBuilder().bytes(c.bytes).u8(0xEE);  // a byte that must stay unread
        InputBuffer buffer;
        buffer.assign(input.data(), input.size());
        std::unique_ptr<IfdValue> value = parseValue(buffer, c.byteOrder, c.type);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(describeValue(*value), c.expected);
        EXPECT_EQ(buffer.cursor, typeSize(c.type));
        EXPECT_EQ(value->length(), typeSize(c.type));
        EXPECT_EQ(writeOrderedBytes(*value, c.byteOrder).bytes, c.bytes);
    }
}

TEST(TypedValuesTest, UnknownTypesReadNothing) {
    const Bytes input = {1, 2, 3, 4, 5, 6, 7, 8};
    for (std::uint16_t type : {std::uint16_t{0}, std::uint16_t{13}, std::uint16_t{0xFFFF}}) {
        InputBuffer buffer;
        buffer.assign(input.data(), input.size());
        EXPECT_EQ(parseValue(buffer, kBigEndian, type), nullptr) << type;
        EXPECT_EQ(buffer.cursor, 0);
    }
}

struct ShortInputCase {
    const char* name;
    std::uint16_t type;
    std::size_t available;
};

TEST(TypedValuesTest, ShortInputFailsForEveryType) {
    const ShortInputCase cases[] = {
        {"byte", kTypeByte, 0},         {"short", kTypeShort, 1},         {"long", kTypeLong, 3},
        {"rational", kTypeRational, 6}, {"srational", kTypeSRational, 4}, {"float", kTypeFloat, 2},
        {"double", kTypeDouble, 7},
    };
    const Bytes input(8, 0x11);
    for (const ShortInputCase& c : cases) {
        for (std::uint8_t order : {kLittleEndian, kBigEndian}) {
            InputBuffer buffer;
            buffer.assign(input.data(), c.available);
            EXPECT_EQ(parseValue(buffer, order, c.type), nullptr) << c.name;
            EXPECT_LE(buffer.cursor, static_cast<std::int64_t>(c.available)) << c.name;
        }
    }
}

}  // namespace

}  // namespace jpegnorm
