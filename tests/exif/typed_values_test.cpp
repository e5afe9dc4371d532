/*
 * Checks the typed-value layer: parseValues turns raw bytes into an IfdValues block, describeValue
 * shows an element as text, and writeOrderedBytes turns the block back into bytes. Tables of
 * literal bytes drive the round trips, in which a cursor reads a block, the elements are compared
 * as text, and the block is written in the byte order it came in or in the other one. The
 * remaining tests cover the edges: type codes without a size, input that ends too early, blocks
 * built by append, and a count of zero. Sizes from typeSize serve as the expected cursor
 * positions, so its own table is checked first.
 */
#include <gtest/gtest.h>

#include "exif/ifd_value.h"
#include "exif_fixtures.h"
#include "io/byte_cursor.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

// The index into the table is the type code, so 14 entries cover codes 0 to 13. Codes 1 to 12 have
// a size, while 0 and 13, the neighbours on either side, must give 0.
TEST(TypedValuesTest, TypeSizes) {
    const int expected[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 0};
    for (std::uint16_t type = 0; type < std::size(expected); ++type) {
        EXPECT_EQ(typeSize(type), expected[type]) << "type " << type;
    }
    // The largest 16-bit code must give 0 as well, so a code read from a file can be passed in
    // without a range check first.
    EXPECT_EQ(typeSize(0xFFFF), 0);
}

// One element and its text form, "type:value". Rationals show both halves, and floats and doubles
// show their bits in hex, which keeps decimal rounding out of the comparison. Example: FF FE as a
// little-endian SSHORT is 0xFEFF, 65279 unsigned, hence 65279 - 65536 = "8:-257"; big-endian it is
// 0xFFFE, hence "8:-2".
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
        ByteCursor buffer(input.data(), input.size());
        IfdValues values;
        ASSERT_TRUE(parseValues(buffer, c.byteOrder, c.type, 1, values));
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(describeValue(values, 0), c.expected);
        // The input is one byte longer than the element, so a position equal to the type's size
        // shows that the trailing 0xEE was not consumed.
        EXPECT_EQ(buffer.position(), typeSize(c.type));
        EXPECT_EQ(values.length(), typeSize(c.type));
        EXPECT_EQ(writeOrderedBytes(values, c.byteOrder).bytes, c.bytes);
    }
}

TEST(TypedValuesTest, UnknownTypesReadNothing) {
    const Bytes input = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight bytes are at hand, enough for the largest element, so the refusal can only come from
    // the type code: one below the known range, one just above it, and the largest possible.
    for (std::uint16_t type : {std::uint16_t{0}, std::uint16_t{13}, std::uint16_t{0xFFFF}}) {
        ByteCursor buffer(input.data(), input.size());
        IfdValues values;
        EXPECT_FALSE(parseValues(buffer, kBigEndian, type, 1, values)) << type;
        EXPECT_EQ(buffer.position(), 0);
    }
}

// `available` is always less than one element of the type. RATIONAL with 6 and SRATIONAL with 4
// bytes hold a complete first half, which must not be enough for success.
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
            // The array behind the cursor has 8 bytes, more than any case makes available. The
            // limit under test is therefore the length given to the cursor, not the end of the
            // memory.
            ByteCursor buffer(input.data(), c.available);
            IfdValues values;
            EXPECT_FALSE(parseValues(buffer, order, c.type, 1, values)) << c.name;
            EXPECT_LE(buffer.position(), static_cast<std::int64_t>(c.available)) << c.name;
        }
    }
}

// The same elements spelled out in both byte orders, with one expected text for the two. For
// rationals each 4-byte half is reversed by itself and the numerator stays first; for UNDEFINED
// the two spellings are equal, since single bytes have no order.
struct ArrayCase {
    const char* name;
    std::uint16_t type;
    std::uint32_t count;
    Bytes bigEndian;     // the elements in "MM" data
    Bytes littleEndian;  // the same elements in "II" data
    const char* expected;
};

// Several elements are one block: each reads as it would alone, the block
// is count x element size, and written in either byte order each element
// (each half of a rational) has its bytes in that order.
const ArrayCase kArrayCases[] = {
    {"undefined", kTypeUndefined, 3, {0x01, 0x80, 0xFF}, {0x01, 0x80, 0xFF}, "7:1,7:128,7:255"},
    {"short",
     kTypeShort,
     3,
     {0x00, 0x01, 0x01, 0x02, 0xFF, 0xFF},
     {0x01, 0x00, 0x02, 0x01, 0xFF, 0xFF},
     "3:1,3:258,3:65535"},
    {"sshort", kTypeSShort, 2, {0xFF, 0xFE, 0x00, 0x07}, {0xFE, 0xFF, 0x07, 0x00}, "8:-2,8:7"},
    {"long",
     kTypeLong,
     2,
     {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1},
     {0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0},
     "4:305419896,4:1"},
    {"rational",
     kTypeRational,
     2,
     {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 1, 0, 0, 0, 0, 3},
     {1, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 3, 0, 0, 0},
     "5:1/2,5:256/3"},
    {"srational",
     kTypeSRational,
     1,
     {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2},
     {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0},
     "10:-1/2"},
    {"float",
     kTypeFloat,
     2,
     {0x3F, 0x80, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00},
     {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0},
     "11:3f800000,11:c0000000"},
    {"double",
     kTypeDouble,
     2,
     {0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},
     {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 8, 7, 6, 5, 4, 3, 2, 1},
     "12:3ff0000000000000,12:0102030405060708"},
};

// Joins the describeValue texts with commas, as in "3:258,3:65535"; an empty block gives an empty
// string.
std::string describeAll(const IfdValues& values) {
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += describeValue(values, i);
    }
    return text;
}

TEST(TypedValuesTest, ElementsOfOneEntryAreOneBlockInEitherByteOrder) {
    for (const ArrayCase& c : kArrayCases) {
        SCOPED_TRACE(c.name);
        for (const std::uint8_t order : {kBigEndian, kLittleEndian}) {
            // `file` is the spelling that is parsed and `other` the one expected when the same
            // block is written in the opposite order, so each case is converted in both
            // directions.
            const Bytes& file = order == kBigEndian ? c.bigEndian : c.littleEndian;
            const Bytes& other = order == kBigEndian ? c.littleEndian : c.bigEndian;
            const std::uint8_t otherOrder = order == kBigEndian ? kLittleEndian : kBigEndian;
            Bytes input = ByteBuilder().bytes(file).u8(0xEE);
            ByteCursor buffer(input.data(), input.size());
            IfdValues values;
            ASSERT_TRUE(parseValues(buffer, order, c.type, c.count, values));
            EXPECT_EQ(values.type(), c.type);
            EXPECT_EQ(values.size(), c.count);
            EXPECT_EQ(values.length(), static_cast<std::int64_t>(file.size()));
            EXPECT_EQ(buffer.position(), static_cast<std::int64_t>(file.size()));
            EXPECT_EQ(describeAll(values), c.expected);
            EXPECT_EQ(writeOrderedBytes(values, order).bytes, file);
            // Both writes use the same block, so the first must leave its elements as they were
            // for this one to match.
            EXPECT_EQ(writeOrderedBytes(values, otherOrder).bytes, other);
        }
    }
}

// Elements appended one by one read back as given and write as parsed ones.
TEST(TypedValuesTest, AppendedElementsReadBackAndWriteLikeParsedOnes) {
    // append takes the number, not its bytes: 0x0102 is 258, and a byte order matters only once
    // the block is written.
    IfdValues shorts(kTypeShort);
    shorts.append(0x0102);
    shorts.append(0xFFFF);
    EXPECT_EQ(describeAll(shorts), "3:258,3:65535");
    EXPECT_EQ(writeOrderedBytes(shorts, kBigEndian).bytes, (Bytes{0x01, 0x02, 0xFF, 0xFF}));

    IfdValues fractions(kTypeRational);
    fractions.append(Fraction{72, 1});
    EXPECT_EQ(describeAll(fractions), "5:72/1");
    EXPECT_EQ(writeOrderedBytes(fractions, kLittleEndian).bytes,
              (Bytes{72, 0, 0, 0, 1, 0, 0, 0}));

    // The terminating zero counts as an element: sizeof gives 3, and the block describes it as
    // "2:0".
    const std::uint8_t text[] = {'A', 'B', 0};
    const IfdValues ascii(kTypeAscii, text, sizeof text);
    EXPECT_EQ(describeAll(ascii), "2:65,2:66,2:0");
    EXPECT_EQ(ascii.length(), 3);

    // Type 13 has no element size, so append leaves the block empty instead of storing a value
    // that could not be written.
    IfdValues unknown(13);
    unknown.append(1);
    EXPECT_TRUE(unknown.empty());
    EXPECT_EQ(writeOrderedBytes(unknown, kBigEndian).bytes, Bytes{});
}

// A block that runs past the input is refused whole, with nothing read.
TEST(TypedValuesTest, BlockPastTheInputReadsNothing) {
    const Bytes input(10, 0x11);
    ByteCursor buffer(input.data(), input.size());
    // The block starts with a BYTE of 7 so that a failed parse can be seen to leave the caller's
    // values alone.
    IfdValues values(kTypeByte);
    values.append(7);
    // Six SHORTs need 12 bytes and the input has 10. Five would fit, but no partial result is
    // delivered.
    EXPECT_FALSE(parseValues(buffer, kBigEndian, kTypeShort, 6, values));
    EXPECT_EQ(buffer.position(), 0);
    EXPECT_TRUE(buffer.failed());
    EXPECT_EQ(describeAll(values), "1:7");
    // The failed state belongs to the cursor that overran; one taken from it by at(0) reads again.
    // Five SHORTs use exactly the 10 bytes, and the size of 5, not 6, shows that parsing replaces
    // the earlier BYTE rather than adding to it.
    ByteCursor fresh = buffer.at(0);
    EXPECT_TRUE(parseValues(fresh, kBigEndian, kTypeShort, 5, values));
    EXPECT_EQ(values.size(), 5u);
    EXPECT_EQ(fresh.position(), 10);
}

// An entry of count 0 reads and writes no bytes in either byte order, for
// every type: its block is empty, and nothing may be copied from it (the
// fuzzer found a SHORT of count 0 in a big-endian segment copied from null).
TEST(TypedValuesTest, CountZeroWritesNothingInEitherByteOrder) {
    // Two bytes are present, so the unmoved position below comes from the count of 0 and not from
    // an empty input.
    const Bytes input = {0x11, 0x22};
    for (std::uint16_t type = 1; type <= 12; ++type) {
        for (const std::uint8_t order : {kBigEndian, kLittleEndian}) {
            SCOPED_TRACE("type " + std::to_string(type) + (order == kBigEndian ? " MM" : " II"));
            ByteCursor buffer(input.data(), input.size());
            IfdValues values(type);
            // A count of 0 is a success for types 1 to 12, unlike an unknown type, which is
            // refused.
            ASSERT_TRUE(parseValues(buffer, order, type, 0, values));
            EXPECT_EQ(buffer.position(), 0);
            EXPECT_TRUE(values.empty());
            const auto written = writeOrderedBytes(values, order);
            EXPECT_EQ(written.end, 0);
            EXPECT_EQ(written.bytes, Bytes{});
        }
    }
}

}  // namespace

}  // namespace jpegnorm
