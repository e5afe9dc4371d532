// The XMP edit: what a kind names is cut out of a packet, attribute or
// element, and every other byte stays; a packet the edit cannot read is said
// so, never half edited.
#include "normalize/xmp_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "normalize/md5.h"

namespace jpegnorm {

namespace {

// A packet as cameras and editors write it: simple properties as attributes
// of rdf:Description, arrays and structures as elements.
std::string packet(const std::string& attributes, const std::string& elements) {
    // The attributes are put straight behind the last namespace declaration, so a non-empty
    // argument has to begin with white space. Expected packets come from this function too, which
    // means that the wrapper, the padding and the xmlns declarations must survive an edit, even
    // when no property uses a prefix any longer.
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
           "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
           "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
           "    xmlns:aux=\"http://ns.adobe.com/exif/1.0/aux/\"\n"
           "    xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
           "    xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\"" +
           attributes + ">\n" + elements +
           "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n"
           "                                                  \n"
           "<?xpacket end=\"w\"?>";
}

// The first four flags name what to remove; `rights` works the other way and holds properties
// back.
PrivacyChoice choiceOf(bool gps, bool serial, bool owner, bool all, bool rights = false) {
    PrivacyChoice c;
    c.gps = gps;
    c.serial = serial;
    c.owner = owner;
    c.all = all;
    c.keepRights = rights;
    return c;
}

TEST(XmpEditTest, CutsWhatTheKindNamesAndLeavesEveryOtherByte) {
    // Indentation and line end belong to the string, but not to the element: cutting dc:creator
    // leaves "   \n", as the expected packets show.
    const std::string creator =
        "   <dc:creator><rdf:Seq><rdf:li>Plant Creator</rdf:li></rdf:Seq></dc:creator>\n";
    // This empty element stays in each case that has it, also where the owner choice takes the
    // creator beside it.
    const std::string rights = "   <dc:rights/>\n";
    struct Case {
        const char* name;
        PrivacyChoice choice;
        std::string input;
        std::string expected;
        std::vector<std::string> removed;
    };
    // An attribute goes together with the white space before it: in the first case the line break
    // and four spaces ahead of exif:GPSLongitude vanish, and only " tiff:Orientation=\"6\"" is
    // left. An element goes alone, and the spaces around it stay. The kinds reach beyond their
    // names: gps takes photoshop:City, and serial takes exif:ImageUniqueID. Keeping the rights
    // protects dc:creator as well, even when everything else is to go.
    const Case cases[] = {
        {"gps attributes", choiceOf(true, false, false, false),
         packet(" exif:GPSLatitude=\"48,51.39N\" tiff:Orientation=\"6\"\n    exif:GPSLongitude='2,21.13E'",
                ""),
         packet(" tiff:Orientation=\"6\"", ""), {"exif:GPSLatitude", "exif:GPSLongitude"}},
        {"gps element and city", choiceOf(true, false, false, false),
         packet("", "   <exif:GPSAltitude>12/1</exif:GPSAltitude>\n   <photoshop:City>Paris</photoshop:City>\n" +
                        creator),
         packet("", "   \n   \n" + creator), {"exif:GPSAltitude", "photoshop:City"}},
        {"serial", choiceOf(false, true, false, false),
         packet(" aux:SerialNumber=\"PLANT123\" exif:ImageUniqueID=\"abc\"", creator),
         packet("", creator), {"aux:SerialNumber", "exif:ImageUniqueID"}},
        {"owner takes the creator", choiceOf(false, false, true, false), packet("", creator + rights),
         packet("", "   \n" + rights), {"dc:creator"}},
        {"owner with the rights kept", choiceOf(false, false, true, false, true),
         packet("", creator + rights), packet("", creator + rights), {}},
        {"all keeps the picture's properties", choiceOf(true, true, true, true),
         packet(" tiff:Orientation=\"6\" hdrgm:Version=\"1.0\" tiff:Make=\"Plant\"", creator),
         packet(" tiff:Orientation=\"6\" hdrgm:Version=\"1.0\"", "   \n"),
         {"tiff:Make", "dc:creator"}},
        {"all with the rights kept", choiceOf(true, true, true, true, true),
         packet(" tiff:Make=\"Plant\"", creator + rights), packet("", creator + rights),
         {"tiff:Make"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XmpEdit edit = removeXmpProperties(c.input, c.choice);
        EXPECT_TRUE(edit.readable);
        EXPECT_EQ(edit.packet, c.expected);
        std::vector<std::string> removed;
        for (const XmpRemoval& r : edit.removed) {
            removed.push_back(r.property);
        }
        // The vectors are compared in order, so removals have to be reported in the order in which
        // they stand in the packet.
        EXPECT_EQ(removed, c.removed);
        // Blanked instead of cut, the packet keeps its length and reads the same.
        const XmpEdit blanked = removeXmpProperties(c.input, c.choice, true);
        EXPECT_EQ(blanked.packet.size(), c.input.size());
        // A second pass serves as the reader: whatever was blanked must no longer be found as a
        // property.
        EXPECT_EQ(removeXmpProperties(blanked.packet, c.choice).removed.size(), 0u);
    }
}

TEST(XmpEditTest, APacketItCannotReadIsSaidSoAndLeftWhole) {
    const PrivacyChoice gps = choiceOf(true, false, false, false);
    // Each input contains GPSLatitude, so a plain text search would find something to cut. The
    // last one is closed properly and declares its prefix, but repeats an attribute, which XML
    // forbids.
    for (const std::string& input :
         {std::string("<x:xmpmeta><rdf:RDF exif:GPSLatitude=\"1\">"),  // unclosed
          std::string("not XML at all exif:GPSLatitude=\"1\""),
          std::string("<a xmlns:e=\"http://ns.adobe.com/exif/1.0/\" e:GPSLatitude=\"1\" "
                      "e:GPSLatitude=\"2\"/>")}) {
        const XmpEdit edit = removeXmpProperties(input, gps);
        EXPECT_FALSE(edit.readable) << input;
        // The caller gets its input back byte for byte, with an empty list of removals, so a
        // refusal cannot pass for an edit.
        EXPECT_EQ(edit.packet, input);
        EXPECT_TRUE(edit.removed.empty());
    }
    // NUL padding behind the trailer is no XML, and no reason to refuse.
    const std::string padded = packet(" exif:GPSLatitude=\"1\"", "") + std::string(3, '\0');
    const XmpEdit edit = removeXmpProperties(padded, gps);
    EXPECT_TRUE(edit.readable);
    // The attribute is cut as usual and the three NULs come back behind the trailer: they are set
    // aside for reading, not dropped.
    EXPECT_EQ(edit.packet, packet("", "") + std::string(3, '\0'));
}

TEST(Md5Test, GivesTheDigestsOfRfc1321) {
    // The digests are written in capitals, so md5Hex has to give upper-case hex. The 80 digits do
    // not fit into one 64-byte MD5 block: 16 bytes are carried into a second one, which also takes
    // the padding and the length.
    const std::pair<std::string, std::string> cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& [input, digest] : cases) {
        EXPECT_EQ(md5Hex(input), digest) << input;
    }
}

}  // namespace

}  // namespace jpegnorm
