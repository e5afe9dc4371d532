// Element texts per TIFF field type and how an entry strings them together.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "describe_helpers.h"
#include "exif/ifd.h"
#include "exif/ifd_value.h"

namespace jpegnorm {

namespace {

struct Case {
    const char* name;
    std::function<std::unique_ptr<IfdValue>()> make;
    const char* text;
};

template <typename T, typename... Args>
std::function<std::unique_ptr<IfdValue>()> value(Args... args) {
    return [=] { return std::make_unique<T>(args...); };
}

const Case kCases[] = {
    {"byte", value<ByteValue>(std::uint8_t{255}), "255"},
    {"ascii letter", value<AsciiValue>(std::uint8_t{'z'}), "z"},
    {"ascii space", value<AsciiValue>(std::uint8_t{0x20}), " "},
    {"ascii tilde", value<AsciiValue>(std::uint8_t{0x7E}), "~"},
    {"ascii ampersand", value<AsciiValue>(std::uint8_t{'&'}), "&#26;"},
    {"ascii less-than", value<AsciiValue>(std::uint8_t{'<'}), "&#3C;"},
    {"ascii greater-than", value<AsciiValue>(std::uint8_t{'>'}), ">"},
    {"ascii terminating zero", value<AsciiValue>(std::uint8_t{0}), "&#00;"},
    {"ascii line feed", value<AsciiValue>(std::uint8_t{0x0A}), "&#0A;"},
    {"ascii delete", value<AsciiValue>(std::uint8_t{0x7F}), "&#7F;"},
    {"ascii 0xA0", value<AsciiValue>(std::uint8_t{0xA0}), "&#A0;"},
    {"ascii katakana 0xA1", value<AsciiValue>(std::uint8_t{0xA1}), "\xA1"},
    {"ascii katakana 0xDF", value<AsciiValue>(std::uint8_t{0xDF}), "\xDF"},
    {"ascii 0xE0", value<AsciiValue>(std::uint8_t{0xE0}), "&#E0;"},
    {"short 65535 is unsigned", value<ShortValue>(std::uint16_t{65535}), "65535"},
    {"long top bit reads negative", value<LongValue>(std::uint32_t{4294967295u}), "-1"},
    {"long", value<LongValue>(std::uint32_t{2147483647u}), "2147483647"},
    {"rational", value<RationalValue>(std::uint32_t{72}, std::uint32_t{1}), "72/1"},
    {"rational top bits read negative",
     value<RationalValue>(std::uint32_t{0x80000000u}, std::uint32_t{0xFFFFFFFEu}),
     "-2147483648/-2"},
    {"sbyte", value<SByteValue>(std::int8_t{-128}), "-128"},
    {"undefined", value<UndefinedValue>(std::uint8_t{0x0A}), "0A"},
    {"sshort of the bits of 65535", value<SShortValue>(std::int16_t{-1}), "-1"},
    {"slong", value<SLongValue>(std::numeric_limits<std::int32_t>::min()), "-2147483648"},
    {"srational", value<SRationalValue>(std::int32_t{-1}, std::int32_t{3}), "-1/3"},
    {"float", value<FloatValue>(1.5f), "3F C0 00 00(1.500000)"},
    {"float negative", value<FloatValue>(-0.25f), "BE 80 00 00(-0.250000)"},
    {"double", value<DoubleValue>(1.5), "3F F8 00 00 00 00 00 00(1.500000)"},
    {"double small", value<DoubleValue>(1e-7), "3E 7A D7 F2 9A BC AF 48(0.000000)"},
};

TEST(ValueXmlTest, WritesElementText) {
    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto element = c.make();
        element->ordinal = 7;
        const Description description = describe(*element, dir.path());
        EXPECT_TRUE(description.ok);
        EXPECT_EQ(description.text, c.text);
        EXPECT_EQ(element->ordinal, 7);  // values leave the bookkeeping alone
    }
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(ValueXmlTest, EntrySeparatesElementsExceptAscii) {
    struct EntryCase {
        const char* name;
        std::uint16_t type;
        std::function<void(IfdEntry&)> fill;
        const char* text;
    };
    const EntryCase cases[] = {
        {"ascii runs together", kTypeAscii,
         [](IfdEntry& e) {
             for (std::uint8_t c : Bytes{'a', ',', 'b', 0}) {
                 e.addValue(std::make_unique<AsciiValue>(c));
             }
         },
         "<IFDEntry id=\"#1234\" type=\"2\">a,b&#00;</IFDEntry>\n"},
        {"shorts with commas", kTypeShort,
         [](IfdEntry& e) {
             e.addValue(std::make_unique<ShortValue>(1));
             e.addValue(std::make_unique<ShortValue>(2));
             e.addValue(std::make_unique<ShortValue>(3));
         },
         "<IFDEntry id=\"#1234\" type=\"3\">1,2,3</IFDEntry>\n"},
        {"rationals with commas", kTypeRational,
         [](IfdEntry& e) {
             e.addValue(std::make_unique<RationalValue>(1, 2));
             e.addValue(std::make_unique<RationalValue>(3, 4));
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
        EXPECT_EQ(entry.ordinal, static_cast<int>(entry.values.size()));
    }
}

}  // namespace

}  // namespace jpegnorm
