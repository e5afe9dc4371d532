// The IPTC edit: datasets removed record by record, the resource sizes and
// the IPTC digest made right for what stays, and a block it cannot read said
// so, never half edited.
#include "normalize/iptc_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "normalize/md5.h"

namespace jpegnorm {

namespace {

// IPTC IIM 1.4.1: tag marker, record, dataset, 16-bit length, data.
std::string dataset(int record, int number, const std::string& data) {
    std::string d = {'\x1C', static_cast<char>(record), static_cast<char>(number),
                     static_cast<char>(data.size() >> 8), static_cast<char>(data.size() & 0xFF)};
    return d + data;
}

// An image resource block: "8BIM", id, empty Pascal name (two bytes), size,
// data padded to an even size.
std::string resource(int id, const std::string& data) {
    std::string r = "8BIM";
    r += static_cast<char>(id >> 8);
    r += static_cast<char>(id & 0xFF);
    r += std::string(2, '\0');
    for (int shift = 24; shift >= 0; shift -= 8) {
        r += static_cast<char>(data.size() >> shift);
    }
    r += data;
    if (data.size() % 2 != 0) {
        r += '\0';
    }
    return r;
}

std::string digestOf(const std::string& iptc) {
    const std::string hex = md5Hex(iptc);
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

std::string body(const std::string& iptc, bool withDigest = true) {
    return std::string("Photoshop 3.0\0", 14) + resource(0x0404, iptc) +
           (withDigest ? resource(0x0425, digestOf(iptc)) : "");
}

PrivacyChoice choiceOf(bool gps, bool owner, bool all, bool rights) {
    PrivacyChoice c;
    c.gps = gps;
    c.owner = owner;
    c.all = all;
    c.keepRights = rights;
    return c;
}

TEST(IptcEditTest, RemovesTheDatasetsOfTheKindAndRewritesSizesAndDigest) {
    const std::string version = dataset(2, 0, std::string("\0\4", 2));
    const std::string city = dataset(2, 90, "PlantCity");
    const std::string country = dataset(2, 101, "PlantCountry");
    const std::string byline = dataset(2, 80, "PlantByline");
    const std::string copyright = dataset(2, 116, "PlantCopyright");
    const std::string caption = dataset(2, 120, "A caption");
    const std::string charset = dataset(1, 90, "\x1B%G");
    const std::string all = charset + version + city + country + byline + copyright + caption;
    struct Case {
        const char* name;
        PrivacyChoice choice;
        std::string kept;
        std::vector<std::string> removed;
    };
    const Case cases[] = {
        {"gps", choiceOf(true, false, false, false),
         charset + version + byline + copyright + caption, {"City", "Country-Primary Location Name"}},
        {"owner", choiceOf(false, true, false, false),
         charset + version + city + country + copyright + caption, {"By-line"}},
        {"owner, rights kept", choiceOf(false, true, false, true), all, {}},
        {"all", choiceOf(true, true, true, false), charset + version,
         {"City", "Country-Primary Location Name", "By-line", "Copyright Notice", "IPTC 2:120"}},
        {"all, rights kept", choiceOf(true, true, true, true), charset + version + byline + copyright,
         {"City", "Country-Primary Location Name", "IPTC 2:120"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IptcEdit edit = removeIptcRecords(body(all), c.choice);
        EXPECT_TRUE(edit.readable);
        EXPECT_EQ(edit.body, body(c.kept));
        std::vector<std::string> removed;
        for (const IptcRemoval& r : edit.removed) {
            removed.push_back(r.what);
        }
        EXPECT_EQ(removed, c.removed);
    }
    // A length of the extended form (IPTC IIM 1.5.4): its top bit set, then
    // the bytes of the real length.
    const std::string extended =
        std::string("\x1C\x02\x5A\x80\x02\x00\x03", 7) + "Foo" + caption;
    const IptcEdit edit = removeIptcRecords(body(extended, false), choiceOf(true, false, false, false));
    EXPECT_TRUE(edit.readable);
    EXPECT_EQ(edit.body, body(caption, false));
}

TEST(IptcEditTest, ABlockItCannotReadIsSaidSoAndLeftWhole) {
    const PrivacyChoice gps = choiceOf(true, false, false, false);
    const std::string city = dataset(2, 90, "PlantCity");
    for (const std::string& input : {
             std::string("Adobe_CM") + city,                        // no resources
             std::string("Photoshop 3.0\0", 14) + "8BIM\x04\x04",   // cut short
             body(city.substr(0, city.size() - 2)),                 // dataset cut short
             body(std::string("\x1D").append(city, 1)),             // no tag marker
             body(city.substr(0, 4)),                               // dataset header cut
             body(std::string("\x1C\x02\x5A\x80\x02\x00", 6)),      // extended length cut
             body(std::string("\x1C\x02\x5A\x80\x00", 5) + "Foo"),  // extended, no bytes
             body(std::string("\x1C\x02\x5A\x80\x05", 5) + "\0\0\0\0\x03Foo"),           // five
             std::string("Photoshop 3.0\0", 14) + "8BIM\x04\x04\x05" + "Ab",             // name cut
             std::string("Photoshop 3.0\0", 14) + resource(0x0404, city).substr(0, 15),  // data cut
         }) {
        const IptcEdit edit = removeIptcRecords(input, gps);
        EXPECT_FALSE(edit.readable);
        EXPECT_EQ(edit.body, input);
        EXPECT_TRUE(edit.removed.empty());
    }
}

}  // namespace

}  // namespace jpegnorm
