// What --drop names is gone from every place of the file that can hold it,
// and nothing else: one file plants a value of each kind in each place (the
// primary image's Exif data, its XMP packet and extended XMP, its IPTC
// records and comment, the Exif data and XMP packet of a second MPF image),
// each kind and preset runs on it, and independent tools judge the output:
// the planted bytes of the kinds dropped are nowhere in it (a raw search),
// exiftool reads none of them in any group of any image, the others are all
// there, and every image decodes to the input's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "checkers.h"
#include "jpegnorm/jpegnorm.h"
#include "normalize/md5.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

// What a planted value is, by the kinds that name it.
enum class Class { Gps, Serial, Owner, Creator, Rights };

struct Plant {
    const char* place;
    Class what;
    const char* value;  // unique bytes, found by a raw search
};

// Each place with a value of each class it can hold.
const std::vector<Plant>& plants() {
    static const std::vector<Plant> all = {
        {"Exif", Class::Gps, "PlantGpsExif"},           // GPSAreaInformation
        {"Exif", Class::Serial, "PlantSerialExif"},     // BodySerialNumber
        {"Exif", Class::Owner, "PlantOwnerExif"},       // UserComment
        {"Exif", Class::Creator, "PlantCreatorExif"},   // Artist
        {"Exif", Class::Rights, "PlantRightsExif"},     // Copyright
        {"XMP", Class::Gps, "PlantGpsXmp"},             // photoshop:City
        {"XMP", Class::Serial, "PlantSerialXmp"},       // aux:SerialNumber
        {"XMP", Class::Creator, "PlantCreatorXmp"},     // dc:creator
        {"XMP", Class::Rights, "PlantRightsXmp"},       // dc:rights
        {"extended XMP", Class::Gps, "PlantGpsExt"},    // photoshop:Country
        {"extended XMP", Class::Serial, "PlantSerialExt"},  // exifEX:LensSerialNumber
        {"IPTC", Class::Gps, "PlantGpsIptc"},           // City
        {"IPTC", Class::Owner, "PlantOwnerIptc"},       // Contact
        {"IPTC", Class::Creator, "PlantCreatorIptc"},   // By-line
        {"IPTC", Class::Rights, "PlantRightsIptc"},     // CopyrightNotice
        {"COM", Class::Owner, "PlantOwnerCom"},
        {"image 2 Exif", Class::Gps, "PlantGpsMpfExif"},
        {"image 2 Exif", Class::Serial, "PlantSerialMpfExif"},
        {"image 2 Exif", Class::Owner, "PlantOwnerMpfExif"},  // UserComment
        {"image 2 XMP", Class::Gps, "PlantGpsMpfXmp"},
        {"image 2 XMP", Class::Serial, "PlantSerialMpfXmp"},
        {"image 2 XMP", Class::Creator, "PlantCreatorMpfXmp"},
    };
    return all;
}

bool contains(const Bytes& file, const std::string& text) {
    return std::search(file.begin(), file.end(), text.begin(), text.end()) != file.end();
}

std::string ppm(unsigned width, unsigned height, unsigned seed) {
    std::string image = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            for (unsigned c = 0; c < 3; ++c) {
                image += static_cast<char>((x * (7 + seed) + y * 3 + c * 50) % 256);
            }
        }
    }
    return image;
}

// A baseline JPEG from cjpeg with the tags exiftool writes into it.
Bytes exiftoolJpeg(const TempDir& dir, const std::string& name, unsigned seed,
                   const std::vector<std::string>& tags) {
    const std::string image = dir.file(name + ".ppm"), plain = dir.file(name + "-plain.jpg"),
                      tagged = dir.file(name + ".jpg");
    const std::string pixels = ppm(32, 16, seed);
    writeFile(image, Bytes(pixels.begin(), pixels.end()));
    const ProcessResult cjpeg = runProcess({"/bin/sh", "-c",
                                            "\"$0\" -outfile \"$2\" \"$1\"",
                                            checkerPath("cjpeg"), image, plain});
    EXPECT_EQ(cjpeg.status, 0) << cjpeg.err;
    std::vector<std::string> args = {checkerPath("exiftool"), "-q", "-o", tagged};
    args.insert(args.end(), tags.begin(), tags.end());
    args.push_back(plain);
    const ProcessResult exiftool = runProcess(args);
    EXPECT_EQ(exiftool.status, 0) << exiftool.err;
    return readFile(tagged);
}

// An XMP packet segment naming an extended packet of `guid`, and the
// extension segment that holds it whole (XMP Specification Part 3, 1.1.3.1).
Bytes withExtendedXmp(const Bytes& file) {
    const std::string extended =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\" "
        "xmlns:exifEX=\"http://cipa.jp/exif/1.0/\" photoshop:Country=\"PlantGpsExt\" "
        "exifEX:LensSerialNumber=\"PlantSerialExt\"/></rdf:RDF></x:xmpmeta>";
    const std::string guid = md5Hex(extended);
    const std::string main =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
        "xmpNote:HasExtendedXMP=\"" + guid + "\"/></rdf:RDF></x:xmpmeta>";
    const Bytes packet = ByteBuilder().segment(
        0xE1, ByteBuilder().text("http://ns.adobe.com/xap/1.0/").u8(0).text(main));
    const Bytes extension = ByteBuilder().segment(
        0xE1, ByteBuilder()
                  .text("http://ns.adobe.com/xmp/extension/")
                  .u8(0)
                  .text(guid)
                  .u32be(static_cast<std::uint32_t>(extended.size()))  // full length
                  .u32be(0)                                           // this portion's offset
                  .text(extended));
    Bytes out = file;
    out.insert(out.begin() + 2, extension.begin(), extension.end());
    out.insert(out.begin() + 2, packet.begin(), packet.end());
    return out;
}

// The end of the first APP1 segment: where the MPF APP2 goes.
std::size_t afterFirstApp1(const Bytes& file) {
    std::size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
        const bool app1 = file[at + 1] == 0xE1;
        at += 2 + length;
        if (app1) {
            return at;
        }
    }
    return 2;
}

// CIPA DC-007 5.2: an MPF APP2 with MP header "MM", the MP Index IFD of three
// entries (version, number of images, MP Entry) and two 16-byte MP Entries.
Bytes mpfSegment(std::uint32_t primarySize, std::uint32_t secondSize, std::uint32_t secondOffset) {
    return ByteBuilder().segment(0xE2, ByteBuilder()
                                           .text("MPF").u8(0)
                                           .text("MM").u16be(42).u32be(8)  // MP header
                                           .u16be(3)                       // entries
                                           .u16be(0xB000).u16be(7).u32be(4).text("0100")
                                           .u16be(0xB001).u16be(4).u32be(1).u32be(2)
                                           .u16be(0xB002).u16be(7).u32be(32).u32be(50)
                                           .u32be(0)  // no next IFD
                                           .u32be(0x20030000).u32be(primarySize).u32be(0).u32be(0)
                                           .u32be(0).u32be(secondSize).u32be(secondOffset).u32be(0));
}

Bytes multiPicture(const Bytes& primary, const Bytes& second) {
    const std::size_t at = afterFirstApp1(primary);
    const std::size_t mpfSize = mpfSegment(0, 0, 0).size();
    const auto primarySize = static_cast<std::uint32_t>(primary.size() + mpfSize);
    // Offsets count from the MP header, behind the marker, length and "MPF\0".
    const auto header = static_cast<std::uint32_t>(at + 8);
    const Bytes mpf = mpfSegment(primarySize, static_cast<std::uint32_t>(second.size()),
                                 primarySize - header);
    Bytes out(primary.begin(), primary.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), mpf.begin(), mpf.end());
    out.insert(out.end(), primary.begin() + static_cast<std::ptrdiff_t>(at), primary.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

Bytes plantedFile(const TempDir& dir) {
    const Bytes primary = exiftoolJpeg(
        dir, "primary", 0,
        {"-GPSAreaInformation=PlantGpsExif", "-GPSLatitude=48.85", "-GPSLatitudeRef=N",
         "-SerialNumber=PlantSerialExif", "-UserComment=PlantOwnerExif",
         "-Artist=PlantCreatorExif", "-Copyright=PlantRightsExif", "-Orientation#=6",
         "-XMP-photoshop:City=PlantGpsXmp", "-XMP-aux:SerialNumber=PlantSerialXmp",
         "-XMP-dc:Creator=PlantCreatorXmp", "-XMP-dc:Rights=PlantRightsXmp",
         "-IPTC:City=PlantGpsIptc", "-IPTC:Contact=PlantOwnerIptc",
         "-IPTC:By-line=PlantCreatorIptc", "-IPTC:CopyrightNotice=PlantRightsIptc",
         "-Comment=PlantOwnerCom"});
    const Bytes second = exiftoolJpeg(
        dir, "second", 5,
        {"-GPSAreaInformation=PlantGpsMpfExif", "-SerialNumber=PlantSerialMpfExif",
         "-UserComment=PlantOwnerMpfExif", "-XMP-photoshop:City=PlantGpsMpfXmp",
         "-XMP-aux:SerialNumber=PlantSerialMpfXmp", "-XMP-dc:Creator=PlantCreatorMpfXmp"});
    return multiPicture(withExtendedXmp(primary), second);
}

struct KindRun {
    const char* name;
    std::vector<std::string> args;
    std::vector<Class> gone;
};

const std::vector<KindRun>& runs() {
    static const std::vector<KindRun> all = {
        {"gps", {"--drop", "gps"}, {Class::Gps}},
        {"serial", {"--drop", "serial"}, {Class::Serial}},
        {"owner", {"--drop", "owner"}, {Class::Owner, Class::Creator}},
        {"private", {"--drop", "private"}, {Class::Gps, Class::Serial, Class::Owner, Class::Creator}},
        {"private, rights kept",
         {"--drop", "private", "--keep", "rights"},
         {Class::Gps, Class::Serial, Class::Owner}},
        {"all",
         {"--drop", "all"},
         {Class::Gps, Class::Serial, Class::Owner, Class::Creator, Class::Rights}},
        {"all, rights kept", {"--drop", "all", "--keep", "rights"}, {Class::Gps, Class::Serial, Class::Owner}},
    };
    return all;
}

bool needsCheckers() {
    for (const char* checker : {"exiftool", "djpeg", "cjpeg"}) {
        if (checkerPath(checker).empty()) {
            return true;
        }
    }
    return false;
}

// Every tag exiftool reads in the file and in its embedded images (-ee).
std::string everyTag(const std::string& path) {
    const ProcessResult r =
        runProcess({checkerPath("exiftool"), "-a", "-G1", "-u", "-ee", "-s", path});
    return r.out;
}

std::optional<std::string> secondImagePixels(const TempDir& dir, const std::string& path,
                                             const std::string& name) {
    const std::string image = exiftoolBinary(path, "MPImage2");
    const std::string file = dir.file(name + "-mp2.jpg");
    writeFile(file, Bytes(image.begin(), image.end()));
    return decodePixels(file);
}

TEST(PrivacyTest, EachKindIsGoneFromEveryPlaceAndNothingElseIs) {
    if (needsCheckers()) {
        if (inCi()) {
            FAIL() << "exiftool, djpeg or cjpeg is missing";
        }
        GTEST_SKIP() << "exiftool, djpeg or cjpeg is missing: the planted file cannot be made";
    }
    TempDir dir;
    const std::string input = dir.file("planted.jpg");
    writeFile(input, plantedFile(dir));
    const Bytes planted = readFile(input);
    const std::string inputTags = everyTag(input);
    for (const Plant& p : plants()) {
        ASSERT_TRUE(contains(planted, p.value)) << p.value << " was not planted";
        if (std::string(p.place) != "extended XMP") {
            ASSERT_NE(inputTags.find(p.value), std::string::npos) << p.value << " reads nowhere";
        }
    }
    const std::optional<std::string> primaryPixels = decodePixels(input);
    const std::optional<std::string> secondPixels = secondImagePixels(dir, input, "input");
    ASSERT_TRUE(primaryPixels && secondPixels && !secondPixels->empty());

    for (const KindRun& run : runs()) {
        SCOPED_TRACE(run.name);
        const std::string output = dir.file(std::string("out-") + run.name + ".jpg");
        std::vector<std::string> args = {toolPath("jpegnorm"), "--keep", "xmp,iptc,comment"};
        args.insert(args.end(), run.args.begin(), run.args.end());
        args.push_back(input);
        args.push_back(output);
        const ProcessResult r = runProcess(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The creator's name goes only with a warning that says how to keep it.
        const bool creatorGone =
            std::find(run.gone.begin(), run.gone.end(), Class::Creator) != run.gone.end();
        EXPECT_EQ(r.err.find("the creator's name went with the owner's data (--keep rights keeps "
                             "it)") != std::string::npos,
                  creatorGone)
            << r.err;
        const Bytes out = readFile(output);
        const std::string tags = everyTag(output);
        for (const Plant& p : plants()) {
            const bool gone = std::find(run.gone.begin(), run.gone.end(), p.what) != run.gone.end();
            EXPECT_EQ(contains(out, p.value), !gone) << p.place << ": " << p.value;
            if (gone) {
                EXPECT_EQ(tags.find(p.value), std::string::npos) << p.place << ": " << p.value;
            }
        }
        EXPECT_EQ(tags.find("Warning"), std::string::npos) << tags;
        EXPECT_EQ(decodePixels(output), primaryPixels);
        EXPECT_EQ(secondImagePixels(dir, output, run.name), secondPixels);
        // Orientation is the picture's: every kind keeps it.
        EXPECT_NE(tags.find("Orientation"), std::string::npos);
    }
}

// The extended packet that stays is named by the MD5 digest of what it now
// holds, as md5sum computes it, in its portions and in the packet that names it.
TEST(PrivacyTest, AnExtendedPacketEditedTakesTheDigestOfWhatItHolds) {
    if (needsCheckers()) {
        if (inCi()) {
            FAIL() << "exiftool, djpeg or cjpeg is missing";
        }
        GTEST_SKIP() << "exiftool, djpeg or cjpeg is missing: the planted file cannot be made";
    }
    TempDir dir;
    const std::string input = dir.file("planted.jpg"), output = dir.file("out.jpg");
    writeFile(input, withExtendedXmp(exiftoolJpeg(dir, "primary", 0, {"-Artist=x"})));
    const ProcessResult r = runProcess(
        {toolPath("jpegnorm"), "--keep", "xmp", "--drop", "gps", input, output});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes out = readFile(output);
    const std::string text(out.begin(), out.end());
    const std::string marker = std::string("http://ns.adobe.com/xmp/extension/") + '\0';
    const std::size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos);
    const std::string guid = text.substr(at + marker.size(), 32);
    const std::size_t portion = at + marker.size() + 40;
    const std::size_t end = text.find("</x:xmpmeta>", portion) + 12;
    writeFile(dir.file("extended.xml"), Bytes(out.begin() + static_cast<std::ptrdiff_t>(portion),
                                              out.begin() + static_cast<std::ptrdiff_t>(end)));
    const ProcessResult md5 = runProcess({"/usr/bin/md5sum", dir.file("extended.xml")});
    ASSERT_EQ(md5.status, 0);
    std::string digest = md5.out.substr(0, 32);
    std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
    EXPECT_EQ(guid, digest);
    EXPECT_NE(text.find("HasExtendedXMP=\"" + guid + "\""), std::string::npos);
    EXPECT_EQ(text.find("PlantGpsExt"), std::string::npos);
    EXPECT_NE(text.find("PlantSerialExt"), std::string::npos);
    const std::string tags = everyTag(output);
    EXPECT_NE(tags.find("PlantSerialExt"), std::string::npos) << tags;
}

// --find writes nothing, lists the files that carry a kind with where it
// lies, and names the files of a walked folder it did not read.
TEST(PrivacyTest, FindListsTheFilesThatCarryAKindAndWhatItDidNotRead) {
    if (needsCheckers()) {
        if (inCi()) {
            FAIL() << "exiftool, djpeg or cjpeg is missing";
        }
        GTEST_SKIP() << "exiftool, djpeg or cjpeg is missing: the planted file cannot be made";
    }
    TempDir dir;
    std::filesystem::create_directories(dir.file("photos/sub"));
    const std::string planted = dir.file("photos/planted.jpg"), clean = dir.file("photos/sub/clean.jpg");
    writeFile(planted, plantedFile(dir));
    writeFile(clean, exiftoolJpeg(dir, "clean", 1, {"-Make=Plain", "-Orientation#=1"}));
    writeFile(dir.file("photos/sub/phone.heic"), Bytes{0, 0, 0, 24, 'f', 't', 'y', 'p'});
    const Bytes before = readFile(planted);
    struct Case {
        const char* kinds;
        int status;
        std::string listed;
        std::vector<std::string> where;  // in the --json line of the planted file
    };
    const Case cases[] = {
        {"gps", 4, planted + "\n",
         {"{\"image\":0,\"block\":\"Exif\",\"tag\":\"GPS\",\"count\":1}",
          "{\"image\":0,\"block\":\"XMP\",\"tag\":\"photoshop:City\",\"count\":1}",
          "{\"image\":0,\"block\":\"extended XMP\",\"tag\":\"photoshop:Country\",\"count\":1}",
          "{\"image\":0,\"block\":\"IPTC\",\"tag\":\"City\",\"count\":1}",
          "{\"image\":1,\"block\":\"Exif\",\"tag\":\"GPS\",\"count\":1}",
          "{\"image\":1,\"block\":\"XMP\",\"tag\":\"photoshop:City\",\"count\":1}"}},
        {"owner", 4, planted + "\n",
         {"\"block\":\"COM\",\"tag\":\"COM\"", "\"block\":\"IPTC\",\"tag\":\"Contact\"",
          "{\"image\":1,\"block\":\"Exif\",\"tag\":\"UserComment\",\"count\":1}"}},
        {"makernote", 0, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds);
        const ProcessResult listed =
            runProcess({toolPath("jpegnorm"), "--find", c.kinds, "-r", "-v", dir.file("photos")});
        EXPECT_EQ(listed.status, c.status) << listed.err;
        EXPECT_EQ(listed.out, c.listed);
        EXPECT_NE(listed.err.find("photos/sub/phone.heic: not checked"), std::string::npos)
            << listed.err;
        EXPECT_NE(listed.err.find("3 files: " + std::to_string(c.listed.empty() ? 0 : 1) +
                                  " carry the kinds, " + std::to_string(c.listed.empty() ? 2 : 1) +
                                  " carry none, 1 not checked"),
                  std::string::npos)
            << listed.err;
        const ProcessResult json =
            runProcess({toolPath("jpegnorm"), "--find", c.kinds, "--json", planted});
        for (const std::string& where : c.where) {
            EXPECT_NE(json.out.find(where), std::string::npos) << where << " in " << json.out;
        }
    }
    EXPECT_EQ(readFile(planted), before);
}

// The container directory of the primary image's XMP (Container:Item with
// Item:Length) lists the primary image and a gain map behind it; `padding`
// spaces stand before <?xpacket end?>, none without the instruction.
Bytes withContainer(const Bytes& primary, std::size_t secondSize, std::size_t padding) {
    std::string container =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
        "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\"><Container:Directory>"
        "<rdf:Seq><rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"Primary\" "
        "Item:Mime=\"image/jpeg\"/></rdf:li><rdf:li rdf:parseType=\"Resource\"><Container:Item "
        "Item:Semantic=\"GainMap\" Item:Mime=\"image/jpeg\" Item:Length=\"" +
        std::to_string(secondSize) +
        "\"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>";
    if (padding != 0) {
        container = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>" + container +
                    std::string(padding, ' ') + "<?xpacket end=\"w\"?>";
    }
    const Bytes packet = ByteBuilder().segment(
        0xE1, ByteBuilder().text("http://ns.adobe.com/xap/1.0/").u8(0).text(container));
    Bytes out = primary;
    const std::size_t at = afterFirstApp1(out);
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), packet.begin(), packet.end());
    return out;
}

// `image` made exactly `size` bytes long by a comment behind SOI (which
// --drop gps leaves), when it is shorter.
Bytes sizedTo(const Bytes& image, std::size_t size) {
    if (size < image.size() + 4) {
        return image;
    }
    const Bytes comment =
        ByteBuilder().segment(0xFE, ByteBuilder().text(std::string(size - image.size() - 4, 'c')));
    Bytes out = image;
    out.insert(out.begin() + 2, comment.begin(), comment.end());
    return out;
}

std::uint64_t itemLengthIn(const Bytes& file) {
    const std::string text(file.begin(), file.end());
    const std::string name = "Item:Length=\"";
    const std::size_t at = text.find(name);
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + name.size()));
}

// The length field of the first XMP packet segment.
std::size_t xmpSegmentLength(const Bytes& file) {
    const std::string id = "http://ns.adobe.com/xap/1.0/";
    const auto at = std::search(file.begin(), file.end(), id.begin(), id.end());
    if (at == file.end() || at - file.begin() < 2) {
        return 0;
    }
    return std::size_t{*(at - 2)} << 8 | *(at - 1);
}

// A second image whose Exif data shrinks is still located by the lengths
// that locate it: its MP Entry and the container's Item:Length take its new
// size (digits fewer in number taken from the packet's padding, or the
// packet shorter by them, the primary image with it), and both find the
// same bytes, which decode to the input's pixels.
TEST(PrivacyTest, AnImageLocatedByItsLengthIsLocatedAfterItShrinks) {
    if (needsCheckers()) {
        if (inCi()) {
            FAIL() << "exiftool, djpeg or cjpeg is missing";
        }
        GTEST_SKIP() << "exiftool, djpeg or cjpeg is missing: the planted file cannot be made";
    }
    TempDir dir;
    const Bytes made = exiftoolJpeg(dir, "second", 5,
                                    {"-GPSAreaInformation=PlantGpsMpfExif", "-GPSLatitude=48.85",
                                     "-GPSLatitudeRef=N", "-Artist=PlantCreatorMpfExif"});
    const Bytes primary = exiftoolJpeg(dir, "primary", 0, {"-Artist=PlantCreatorExif"});
    struct Case {
        const char* name;
        std::size_t secondSize;
        std::size_t padding;
        bool fewerDigits;
    };
    const Case cases[] = {
        {"as many digits", 5000, 0, false},
        {"one digit fewer, from the padding", 10005, 40, true},
        {"one digit fewer, no padding", 10005, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes second = sizedTo(made, c.secondSize);
        ASSERT_EQ(second.size(), c.secondSize);
        const std::string input = dir.file(std::string(c.name) + ".jpg");
        const std::string output = dir.file(std::string(c.name) + "-out.jpg");
        const Bytes in = multiPicture(withContainer(primary, second.size(), c.padding), second);
        writeFile(input, in);
        const ProcessResult r = runProcess({toolPath("jpegnorm"), "--drop", "gps", input, output});
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes out = readFile(output);
        EXPECT_FALSE(contains(out, "PlantGpsMpfExif"));
        EXPECT_TRUE(contains(out, "PlantCreatorMpfExif"));
        EXPECT_EQ(everyTag(output).find("GPS"), std::string::npos);
        // The container locates the last item by its length from the end
        // of the file; the MP Entry by its offset; the same bytes both.
        const std::uint64_t length = itemLengthIn(out);
        ASSERT_GT(length, 0u);
        ASSERT_LT(length, out.size());
        EXPECT_LT(length, second.size());
        EXPECT_EQ(std::to_string(length).size() < std::to_string(second.size()).size(),
                  c.fewerDigits);
        const std::string byMpf = exiftoolBinary(output, "MPImage2");
        const std::string byLength(out.end() - static_cast<std::ptrdiff_t>(length), out.end());
        EXPECT_EQ(byMpf, byLength);
        EXPECT_EQ(byLength.substr(0, 2), "\xFF\xD8");
        EXPECT_EQ(decodePixels(output), decodePixels(input));
        EXPECT_EQ(secondImagePixels(dir, output, std::string(c.name) + "-out"),
                  secondImagePixels(dir, input, c.name));
        // With padding the packet keeps its size; without, it is shorter
        // by the digit it lost.
        EXPECT_EQ(xmpSegmentLength(out) + (c.fewerDigits && c.padding == 0 ? 1 : 0),
                  xmpSegmentLength(in));
        // A second run finds nothing left to change.
        const ProcessResult again =
            runProcess({toolPath("jpegnorm"), "--drop", "gps", output, output + ".2.jpg"});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(readFile(output + ".2.jpg"), out);
    }
    // A directory that does not locate the image that shrinks (its
    // Item:Length is not the image's size) cannot be kept right: refused.
    const Bytes second = sizedTo(made, 5000);
    const std::string input = dir.file("off.jpg");
    writeFile(input, multiPicture(withContainer(primary, 5007, 0), second));
    const ProcessResult off =
        runProcess({toolPath("jpegnorm"), "--drop", "gps", input, dir.file("off-out.jpg")});
    EXPECT_EQ(off.status, 2);
    EXPECT_EQ(off.err, "cannot remove gps from a further image located by its length\n");
    EXPECT_FALSE(fileExists(dir.file("off-out.jpg")));
}

// A maker's block that no rule reads (GoPro's APP6, its serial number
// inside) goes with every kind of personal data, --keep app or not: it
// cannot be edited. When --keep app asked for it, a warning says it went.
TEST(PrivacyTest, ABlockNoRuleReadsGoesWithEveryKindAndSaysSoWhenKept) {
    if (needsCheckers()) {
        if (inCi()) {
            FAIL() << "exiftool, djpeg or cjpeg is missing";
        }
        GTEST_SKIP() << "exiftool, djpeg or cjpeg is missing: the planted file cannot be made";
    }
    TempDir dir;
    Bytes file = exiftoolJpeg(dir, "gopro", 2, {"-Make=GoPro"});
    const Bytes block =
        ByteBuilder().segment(0xE6, ByteBuilder().text("GoPro").u8(0).text("PlantSerialGoPro"));
    const std::size_t at = afterFirstApp1(file);
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
    const std::string input = dir.file("gopro.jpg");
    writeFile(input, file);
    const std::string warning = "APP6 \"GoPro\" went: no rule reads it, so --keep app cannot keep it "
                                "under --drop ";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool kept;
        std::string warned;  // the kinds the warning names; empty: no warning
    };
    const Case cases[] = {
        {"gps, kept by --keep app", {"--keep", "app", "--drop", "gps"}, false, "gps"},
        {"private, kept by --keep app", {"--keep", "app", "--drop", "private"}, false, "private"},
        {"gps and owner", {"--keep", "app", "--drop", "gps,owner"}, false, "gps,owner"},
        {"all", {"--keep", "app", "--drop", "all"}, false, "all"},
        {"serial, kept by default", {"--drop", "serial"}, false, ""},
        {"no kind", {"--keep", "app"}, true, ""},
        {"makernote alone names the Exif MakerNote", {"--keep", "app", "--drop", "makernote"}, true,
         ""},
    };
    const std::optional<std::string> pixels = decodePixels(input);
    ASSERT_TRUE(pixels);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = dir.file(std::string(c.name) + ".jpg");
        std::vector<std::string> args = {toolPath("jpegnorm")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(input);
        args.push_back(output);
        const ProcessResult r = runProcess(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes out = readFile(output);
        EXPECT_EQ(contains(out, "PlantSerialGoPro"), c.kept);
        if (c.warned.empty()) {
            EXPECT_EQ(r.err.find("went: no rule reads it"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find(warning + c.warned + "\n"), std::string::npos) << r.err;
        }
        // cjpeg's JFIF APP0 is read, not unread: `all` takes it unsaid.
        EXPECT_EQ(r.err.find("APP0"), std::string::npos) << r.err;
        EXPECT_EQ(decodePixels(output), pixels);
    }
}

// An InfiRay thermal record (APP2 "IJPEG", then APP3 to APP9 with the
// radiometric data and the sensor's serial numbers) is picture: a kind that
// it may hold refuses the file rather than publish or drop it; the other
// kinds keep it byte for byte.
TEST(PrivacyTest, AThermalRecordIsKeptOrTheFileRefused) {
    if (needsCheckers()) {
        if (inCi()) {
            FAIL() << "exiftool, djpeg or cjpeg is missing";
        }
        GTEST_SKIP() << "exiftool, djpeg or cjpeg is missing: the planted file cannot be made";
    }
    TempDir dir;
    Bytes file = exiftoolJpeg(dir, "thermal", 2, {"-Make=Infisense"});
    const Bytes record =
        ByteBuilder()
            .segment(0xE2, ByteBuilder().u8(0).u8(2).u8(0).u8(1).text("IJPEG").u8(0).text("IRData"))
            .segment(0xE9, ByteBuilder().text("infisense").u8(0).text("PlantSensorSerial"));
    const std::size_t at = afterFirstApp1(file);
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), record.begin(), record.end());
    const std::string input = dir.file("thermal.jpg");
    writeFile(input, file);
    struct Case {
        const char* kinds;
        int status;
        bool kept;  // the record comes through whole
    };
    const Case cases[] = {
        {"gps", 0, true},
        {"owner", 0, true},
        {"serial", 2, false},
        {"private", 2, false},
        {"all", 0, false},  // only what showing the picture needs, as asked
    };
    const std::optional<std::string> pixels = decodePixels(input);
    ASSERT_TRUE(pixels);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds);
        const std::string output = dir.file(std::string(c.kinds) + ".jpg");
        const ProcessResult r =
            runProcess({toolPath("jpegnorm"), "--drop", c.kinds, input, output});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_EQ(r.err, "cannot remove serial from the InfiRay thermal record\n");
            EXPECT_FALSE(fileExists(output));
            continue;
        }
        const Bytes out = readFile(output);
        EXPECT_EQ(std::search(out.begin(), out.end(), record.begin(), record.end()) != out.end(),
                  c.kept);
        EXPECT_EQ(contains(out, "PlantSensorSerial"), c.kept);
        EXPECT_EQ(decodePixels(output), pixels);
    }
}

// With --keep thumbnail, IFD1 stays: the kinds take its own entries as they
// take IFD0's, and leave what finds and decodes the thumbnail.
TEST(PrivacyTest, TheKindsTakeIfd1sOwnEntriesWhenTheThumbnailStays) {
    if (needsCheckers()) {
        if (inCi()) {
            FAIL() << "exiftool, djpeg or cjpeg is missing";
        }
        GTEST_SKIP() << "exiftool, djpeg or cjpeg is missing: the planted file cannot be made";
    }
    TempDir dir;
    const Bytes thumbnail = exiftoolJpeg(dir, "thumb", 3, {});
    writeFile(dir.file("thumb-in.jpg"), thumbnail);
    const std::string input = dir.file("ifd1.jpg");
    writeFile(input, exiftoolJpeg(dir, "ifd1", 0,
                                  {"-ThumbnailImage<=" + dir.file("thumb-in.jpg"),
                                   "-IFD1:Artist=PlantIfd1Artist", "-IFD1:Copyright=PlantIfd1Rights",
                                   "-IFD1:CameraSerialNumber=PlantIfd1Serial",
                                   "-IFD1:XPAuthor=PlantIfd1Author"}));
    const std::string inputTags = everyTag(input);
    for (const char* planted :
         {"PlantIfd1Artist", "PlantIfd1Rights", "PlantIfd1Serial", "PlantIfd1Author"}) {
        ASSERT_NE(inputTags.find(planted), std::string::npos) << planted;
    }
    struct Case {
        const char* kinds;
        std::vector<std::string> gone;
    };
    const Case cases[] = {
        {"gps", {}},
        {"serial", {"PlantIfd1Serial"}},
        {"owner", {"PlantIfd1Artist", "PlantIfd1Author"}},
        {"all", {"PlantIfd1Artist", "PlantIfd1Author", "PlantIfd1Serial", "PlantIfd1Rights"}},
    };
    const std::string thumbnailIn = exiftoolBinary(input, "ThumbnailImage");
    ASSERT_FALSE(thumbnailIn.empty());
    const std::optional<std::string> pixels = decodePixels(input);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds);
        const std::string output = dir.file(std::string(c.kinds) + ".jpg");
        const ProcessResult r = runProcess(
            {toolPath("jpegnorm"), "--keep", "thumbnail", "--drop", c.kinds, input, output});
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes out = readFile(output);
        const std::string tags = everyTag(output);
        for (const char* planted :
             {"PlantIfd1Artist", "PlantIfd1Rights", "PlantIfd1Serial", "PlantIfd1Author"}) {
            const bool gone = std::find(c.gone.begin(), c.gone.end(), planted) != c.gone.end();
            // XPAuthor is UCS-2, little-endian as exiftool writes it.
            std::string wide;
            for (const char* p = planted; *p != 0; ++p) {
                wide += *p;
                wide += '\0';
            }
            EXPECT_EQ(contains(out, planted) || contains(out, wide), !gone) << planted;
            EXPECT_EQ(tags.find(planted) != std::string::npos, !gone) << planted;
        }
        EXPECT_EQ(exiftoolBinary(output, "ThumbnailImage"), thumbnailIn);
        EXPECT_EQ(tags.find("Warning"), std::string::npos) << tags;
        EXPECT_EQ(decodePixels(output), pixels);
    }
}

// A block that may hold the kind but cannot be read as its format is not
// published: the file fails with one line, at the command as in a batch.
TEST(PrivacyTest, ABlockThatCannotBeEditedRefusesTheFile) {
    const Bytes broken = ByteBuilder().segment(
        0xE1, ByteBuilder().text("http://ns.adobe.com/xap/1.0/").u8(0).text(
                  "<x:xmpmeta><rdf:RDF exif:GPSLatitude=\"1\">"));
    Bytes file = cameraShapedJpeg();
    file.insert(file.begin() + 2, broken.begin(), broken.end());
    TempDir dir;
    const std::string input = dir.file("in.jpg");
    writeFile(input, file);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"one file", {"--keep", "xmp", "--drop", "gps", input, dir.file("out.jpg")}, 2,
         "cannot remove gps from XMP\n"},
        {"check", {"--check", "--keep", "xmp", "--drop", "private", input}, 2,
         "cannot remove gps from XMP"},
        {"not asked", {"--keep", "xmp", input, dir.file("kept.jpg")}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {toolPath("jpegnorm")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = runProcess(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
    }
    EXPECT_FALSE(fileExists(dir.file("out.jpg")));
    // The library's door says the same line, with the same status.
    Options options;
    options.keepXmp = true;
    options.dropGps = true;
    const Result result = normalize(file, options);
    EXPECT_EQ(result.status, Status::Rejected);
    EXPECT_TRUE(result.output.empty());
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(result.messages[0].text, "cannot remove gps from XMP\n");
}

}  // namespace

}  // namespace jpegnorm
