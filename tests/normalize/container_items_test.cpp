// The container directory: its items' lengths read where the packet writes
// them, and rewritten digit for digit, the padding taking or giving what the
// number of digits changes.
#include "normalize/container_items.h"

#include <gtest/gtest.h>

#include <string>

namespace jpegnorm {

namespace {

// Both namespace prefixes are declared on the rdf:Description, so the items that follow can be
// written as bare fragments. Text from kOpen needs kClose behind it to be well-formed XML.
const std::string kOpen =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
    "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\"><Container:Directory><rdf:Seq>";
const std::string kClose =
    "</rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>";

std::string item(const std::string& inside) {
    return "<rdf:li rdf:parseType=\"Resource\">" + inside + "</rdf:li>";
}

// Primary, a gain map by attribute, a depth map by element.
std::string directory(const std::string& gainLength, const std::string& depthLength, int padding) {
    std::string packet =
        kOpen + item("<Container:Item Item:Semantic=\"Primary\" Item:Padding=\"0\"/>") +
        item("<Container:Item Item:Semantic=\"GainMap\" Item:Length=\"" + gainLength + "\"/>") +
        item("<Container:Item><Item:Semantic>Depth</Item:Semantic><Item:Length>" + depthLength +
             "</Item:Length></Container:Item>") +
        kClose;
    // Zero and a negative count differ: 0 writes the instruction directly behind the closing tag,
    // while -1 writes none at all.
    if (padding >= 0) {  // spaces before <?xpacket end?>; none: no instruction
        packet += std::string(static_cast<std::size_t>(padding), ' ') + "<?xpacket end=\"w\"?>";
    }
    return packet;
}

TEST(ContainerItemsTest, ReadsEachItemsLengthWhereverThePacketWritesIt) {
    // The primary item gives a Padding but no Length, so its length must come back empty and not
    // as zero.
    const std::string packet = directory("12345", "678", 3);
    const ContainerDirectory d = readContainerDirectory(packet);
    ASSERT_TRUE(d.readable);
    ASSERT_EQ(d.items.size(), 3u);
    EXPECT_FALSE(d.items[0].length);
    EXPECT_EQ(d.items[1].length, 12345u);
    // The begin and end positions form a half-open range over the digits alone, without quotes or
    // tags, because withItemLengths replaces exactly that text.
    EXPECT_EQ(packet.substr(d.items[1].lengthBegin, d.items[1].lengthEnd - d.items[1].lengthBegin),
              "12345");
    EXPECT_EQ(d.items[2].length, 678u);
    EXPECT_EQ(packet.substr(d.items[2].lengthBegin, d.items[2].lengthEnd - d.items[2].lengthBegin),
              "678");
    ASSERT_TRUE(d.paddingBegin);
    EXPECT_EQ(d.paddingEnd - *d.paddingBegin, 3u);
}

TEST(ContainerItemsTest, ANumberThatIsNotPlainDigitsOrNoXmlIsUnreadable) {
    // The reference "&#49;2" would read as 12 once XML resolves it, but its raw text is not a run
    // of digits that could be replaced. The last value has twenty digits and lies above
    // 18446744073709551615, the largest 64-bit unsigned number.
    const char* cases[] = {"-5", "1e3", " 12", "&#49;2", "", "99999999999999999999"};
    for (const char* length : cases) {
        SCOPED_TRACE(length);
        EXPECT_FALSE(readContainerDirectory(directory(length, "1", -1)).readable);
    }
    // The item's start tag is left open when the rdf:li closes, so this is no well-formed XML,
    // although its Length is a plain digit.
    EXPECT_FALSE(
        readContainerDirectory(kOpen + item("<Container:Item Item:Length=\"1\">")).readable);
}

TEST(ContainerItemsTest, RewritesOnlyTheDigitsAndKeepsTheSizeWithPadding) {
    struct Case {
        const char* name;
        std::string input;
        std::uint64_t gain, depth;
        std::string expected;
    };
    // The two lengths share one padding. In the third case 12345 to 123456 and 678 to 1000 take
    // one space each, so 2 becomes 0. In the fourth, 1 to 100 needs two spaces where one exists,
    // so the packet ends one byte longer.
    const Case cases[] = {
        {"same digits", directory("12345", "678", -1), 12300, 600, directory("12300", "600", -1)},
        {"fewer digits, padding grows", directory("12345", "678", 2), 9999, 678,
         directory("9999", "678", 3)},
        {"more digits, padding shrinks", directory("12345", "678", 2), 123456, 1000,
         directory("123456", "1000", 0)},
        {"more digits than padding: the packet grows", directory("1", "2", 1), 100, 2,
         directory("100", "2", 0)},
        {"fewer digits, no padding: the packet shrinks", directory("12345", "678", -1), 99, 678,
         directory("99", "678", -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ContainerDirectory d = readContainerDirectory(c.input);
        ASSERT_TRUE(d.readable);
        // The list holds one value per item in directory order. The empty first value leaves the
        // primary item, which has no digits to replace, as it is.
        const std::optional<std::string> out =
            withItemLengths(c.input, d, {std::nullopt, c.gain, c.depth});
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, c.expected);
    }
    // An item without a Length of its own cannot be given one.
    const std::string packet = directory("1", "2", -1);
    EXPECT_FALSE(
        withItemLengths(packet, readContainerDirectory(packet), {5, std::nullopt, std::nullopt}));
}

}  // namespace

}  // namespace jpegnorm
