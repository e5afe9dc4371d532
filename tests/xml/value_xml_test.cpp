// Element texts per TIFF field type and how an entry strings them together.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>

#include "describe_helpers.h"
#include "exif/ifd.h"
#include "exif/ifd_value.h"

namespace jpegnorm {

namespace {

// `make` is a plain function pointer, which lets each row name a template instance such as
// one<kTypeByte, 255>. `text` is only what stands between the entry's tags.
struct Case {
    const char* name;
    IfdValues (*make)();
    const char* text;
};

// One element of `type` given as the number of its width.
template <std::uint16_t type, std::uint64_t bits>
IfdValues one() {
    // The number is passed as 64 bits whatever the type; the type given to IfdValues decides how
    // it is read back.
    IfdValues values(type);
    values.append(bits);
    return values;
}

// Both halves are given as unsigned 32-bit numbers, also for signed rationals: -1 is written as
// 0xFFFFFFFF.
template <std::uint16_t type, std::uint32_t numerator, std::uint32_t denominator>
IfdValues fraction() {
    IfdValues values(type);
    values.append(Fraction{numerator, denominator});
    return values;
}

// Gives the bit pattern of a signed number at its own width, padded with zeros to 64 bits. For an
// int8_t of -128 that is 0x80.
template <typename Signed>
constexpr std::uint64_t bitsOf(Signed number) {
    // The cast to the unsigned type of the same width must come first. Widening -128 directly
    // would copy the sign and give 0xFFFFFFFFFFFFFF80.
    return static_cast<std::make_unsigned_t<Signed>>(number);
}

// The ascii rows sit at the edges of what is written as is: 0x20 to 0x7E except '&' and '<', and
// 0xA1 to 0xDF, the single-byte katakana of Shift_JIS. The other bytes become a two-digit hex
// escape. Long and rational numbers print as signed 32-bit, so 4294967295 reads -1. Floats show
// their bytes, highest first, then six decimals, which is why 1e-7 ends in 0.000000.
const Case kCases[] = {
    {"byte", one<kTypeByte, 255>, "255"},
    {"ascii letter", one<kTypeAscii, 'z'>, "z"},
    {"ascii space", one<kTypeAscii, 0x20>, " "},
    {"ascii tilde", one<kTypeAscii, 0x7E>, "~"},
    {"ascii ampersand", one<kTypeAscii, '&'>, "&#26;"},
    {"ascii less-than", one<kTypeAscii, '<'>, "&#3C;"},
    {"ascii greater-than", one<kTypeAscii, '>'>, ">"},
    {"ascii terminating zero", one<kTypeAscii, 0>, "&#00;"},
    {"ascii line feed", one<kTypeAscii, 0x0A>, "&#0A;"},
    {"ascii delete", one<kTypeAscii, 0x7F>, "&#7F;"},
    {"ascii 0xA0", one<kTypeAscii, 0xA0>, "&#A0;"},
    {"ascii katakana 0xA1", one<kTypeAscii, 0xA1>, "\xA1"},
    {"ascii katakana 0xDF", one<kTypeAscii, 0xDF>, "\xDF"},
    {"ascii 0xE0", one<kTypeAscii, 0xE0>, "&#E0;"},
    {"short 65535 is unsigned", one<kTypeShort, 65535>, "65535"},
    {"long top bit reads negative", one<kTypeLong, 4294967295u>, "-1"},
    {"long", one<kTypeLong, 2147483647u>, "2147483647"},
    {"rational", fraction<kTypeRational, 72, 1>, "72/1"},
    {"rational top bits read negative", fraction<kTypeRational, 0x80000000u, 0xFFFFFFFEu>,
     "-2147483648/-2"},
    {"sbyte", one<kTypeSByte, bitsOf(std::int8_t{-128})>, "-128"},
    {"undefined", one<kTypeUndefined, 0x0A>, "0A"},
    {"sshort of the bits of 65535", one<kTypeSShort, bitsOf(std::int16_t{-1})>, "-1"},
    {"slong", one<kTypeSLong, bitsOf(std::numeric_limits<std::int32_t>::min())>,
     "-2147483648"},
    {"srational", fraction<kTypeSRational, 0xFFFFFFFFu, 3>, "-1/3"},
    {"float", one<kTypeFloat, std::bit_cast<std::uint32_t>(1.5f)>, "3F C0 00 00(1.500000)"},
    {"float negative", one<kTypeFloat, std::bit_cast<std::uint32_t>(-0.25f)>,
     "BE 80 00 00(-0.250000)"},
    {"double", one<kTypeDouble, std::bit_cast<std::uint64_t>(1.5)>,
     "3F F8 00 00 00 00 00 00(1.500000)"},
    {"double small", one<kTypeDouble, std::bit_cast<std::uint64_t>(1e-7)>,
     "3E 7A D7 F2 9A BC AF 48(0.000000)"},
};

// The name of the side file `entry` gets for data after its values: each
// element counts once in it.
std::string sideFileAfterValues(IfdEntry& entry) {
    // The byte stays in the entry after the call, so callers compare the entry's text first;
    // described later, it would also hold a DATA line.
    const std::uint8_t byte = 7;
    entry.appendData(&byte, 1);
    TempDir dir;
    describe(entry, dir.path());
    const std::map<std::string, Bytes> files = filesIn(dir.path());
    // Yields a name only if there is exactly one file and it holds just this byte. Otherwise
    // "(none)" makes the caller's comparison fail with a readable value.
    return files.size() == 1 && files.begin()->second == Bytes{byte} ? files.begin()->first
                                                                     : "(none)";
}

// Each element text stands alone between the tags of its entry, which counts
// it once, and no side file is made for it.
TEST(ValueXmlTest, WritesElementText) {
    // Shared by all cases on purpose: none may leave a file in it, which the last check confirms.
    // The files of sideFileAfterValues go to another directory.
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        IfdValues values = c.make();
        // The type is read from `values` before the next line moves it away.
        IfdEntry entry(0x1234, values.type());
        entry.values = std::move(values);
        const Description description = describe(entry, dir.path());
        EXPECT_TRUE(description.ok);
        EXPECT_EQ(description.text, "<IFDEntry id=\"#1234\" type=\"" +
                                        std::to_string(entry.type) + "\">" + c.text +
                                        "</IFDEntry>\n");
        // The entry has no parent, so its name starts with its own count: the single value is item
        // 0 and the data after it item 1.
        EXPECT_EQ(sideFileAfterValues(entry), "_1.dat");
    }
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

// Covers how several elements are joined, and that each one counts separately in the side-file
// number.
TEST(ValueXmlTest, EntrySeparatesElementsExceptAscii) {
    struct EntryCase {
        const char* name;
        std::uint16_t type;
        // Sets the values of an entry that already has its type; the empty case leaves it
        // untouched.
        std::function<void(IfdEntry&)> fill;
        const char* text;
    };
    const EntryCase cases[] = {
        {"ascii runs together", kTypeAscii,
         [](IfdEntry& e) {
             // The comma is one of the text's own bytes. Separators would have given a,,,b instead
             // of a,b.
             const Bytes text = {'a', ',', 'b', 0};
             e.values = IfdValues(kTypeAscii, text.data(), text.size());
         },
         "<IFDEntry id=\"#1234\" type=\"2\">a,b&#00;</IFDEntry>\n"},
        {"shorts with commas", kTypeShort,
         [](IfdEntry& e) {
             e.values = IfdValues(kTypeShort);
             for (std::uint64_t number : std::initializer_list<std::uint64_t>{1, 2, 3}) {
                 e.values.append(number);
             }
         },
         "<IFDEntry id=\"#1234\" type=\"3\">1,2,3</IFDEntry>\n"},
        {"rationals with commas", kTypeRational,
         [](IfdEntry& e) {
             e.values = IfdValues(kTypeRational);
             e.values.append(Fraction{1, 2});
             e.values.append(Fraction{3, 4});
         },
         "<IFDEntry id=\"#1234\" type=\"5\">1/2,3/4</IFDEntry>\n"},
        {"empty entry", kTypeLong, [](IfdEntry&) {},
         "<IFDEntry id=\"#1234\" type=\"4\"></IFDEntry>\n"},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        IfdEntry entry(0x1234, c.type);
        c.fill(entry);
        TempDir dir;
        const Description description = describe(entry, dir.path());
        EXPECT_TRUE(description.ok);
        EXPECT_EQ(description.text, c.text);
        // The data comes after all values, so its number equals their count: _3.dat for the three
        // shorts, _2.dat for the two rationals, since a fraction is one element, and _0.dat for
        // the empty entry.
        EXPECT_EQ(sideFileAfterValues(entry), "_" + std::to_string(entry.values.size()) + ".dat");
    }
}

}  // namespace

}  // namespace jpegnorm
