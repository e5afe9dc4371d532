// The kinds a user keeps (--keep) or drops (--drop), each on a real file,
// judged by the independent readers: a kind kept reads in exiftool as in the
// input, a kind dropped is gone, every other tag reads as in the default
// output, and djpeg decodes the input's pixels. --check and --json follow
// the choice.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "checkers.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

using TagTest = std::function<bool(const TagValue&)>;

// Tags as "Group:Name=value", sorted, duplicates kept.
std::vector<std::string> linesOf(const std::vector<TagValue>& tags, const TagTest& which) {
    std::vector<std::string> lines;
    for (const TagValue& tag : tags) {
        if (which(tag)) {
            lines.push_back(tag.group + ":" + tag.name + "=" + tag.value);
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// What describes the file rather than its metadata, or is derived from other
// tags: it differs between any two files.
bool aboutTheFile(const TagValue& tag) {
    if (tag.group == "File" && tag.name == "Comment") {
        return false;
    }
    return tag.group == "System" || tag.group == "File" || tag.group == "Composite" ||
           (tag.group == "ExifTool" && tag.name == "ExifToolVersion");
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool isXmp(const TagValue& t) {
    return startsWith(t.group, "XMP");
}
bool isIptc(const TagValue& t) {
    return t.group == "IPTC" || t.group == "Photoshop";
}
bool isComment(const TagValue& t) {
    return t.group == "File" && t.name == "Comment";
}
bool isThumbnail(const TagValue& t) {
    return t.group == "IFD1";
}
bool isOtherApplicationSegment(const TagValue& t) {
    return t.group == "JFIF" || t.group == "Adobe";
}
bool isGps(const TagValue& t) {
    return t.group == "GPS";
}
// Exif 2.32 4.6.5 BodySerialNumber, LensSerialNumber, CameraOwnerName, as
// exiftool names them.
bool isSerialEntry(const TagValue& t) {
    return t.group == "ExifIFD" &&
           (t.name == "SerialNumber" || t.name == "LensSerialNumber" || t.name == "OwnerName");
}

// GoPro's APP6 block, which no rule reads (its CameraSerialNumber among
// its tags): every kind that names personal data takes it.
bool isGoProBlock(const TagValue& t) {
    return t.group == "GoPro";
}

// The MakerNote's tags: exiftool's MakerNotes groups of the input, and its
// warnings about them.
TagTest makerNoteOf(const std::string& input) {
    std::set<std::string> groups;
    for (const TagValue& tag : exiftoolMakerNoteTags(input)) {
        groups.insert(tag.group);
    }
    return [groups](const TagValue& t) {
        return groups.count(t.group) > 0 ||
               (t.group == "ExifTool" && t.value.find("MakerNote") != std::string::npos);
    };
}

// A comment in front of the Exif APP1, where the default drops it.
Bytes withCommentFirst(const Bytes& file) {
    const Bytes comment = ByteBuilder().segment(0xFE, ByteBuilder().text("a comment to keep"));
    Bytes out = file;
    out.insert(out.begin() + 2, comment.begin(), comment.end());
    return out;
}

enum class Choice { Keep, Drop };

struct Case {
    const char* name;
    const char* file;  // below the corpus folder
    std::vector<std::string> args;
    Choice choice;
    // The kind's tags, given the input's path.
    std::function<TagTest(const std::string&)> kind;
    // Kinds of the --json dropped list: named with the choice when it drops,
    // without it when it keeps.
    std::vector<std::string> reported;
    const char* binary = nullptr;  // a tag whose bytes must be the input's
    Bytes (*prepare)(const Bytes&) = nullptr;
    // A tag of the kind whose value is written afresh (an offset), not compared.
    const char* rewritten = "";
    // Kept where the default keeps it too (a comment behind the Exif data).
    bool normalByDefault = false;
};

TagTest is(bool (*test)(const TagValue&)) {
    return test;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"xmp",
         "Nikon_D70.jpg",
         {"--keep", "xmp"},
         Choice::Keep,
         [](const std::string&) { return is(isXmp); },
         {"APP1"}},
        {"iptc",
         "hdr/canon_hdr_YES.jpg",
         {"--keep", "iptc"},
         Choice::Keep,
         [](const std::string&) { return is(isIptc); },
         {"APP13"}},
        {"comment",
         "Canon_40D.jpg",
         {"--keep", "comment"},
         Choice::Keep,
         [](const std::string&) { return is(isComment); },
         {"COM"},
         nullptr,
         withCommentFirst,
         "",
         true},
        // The thumbnail's offset is written afresh; its bytes are the input's.
        {"thumbnail",
         "exif-org/canon-ixus.jpg",
         {"--keep", "thumbnail"},
         Choice::Keep,
         [](const std::string&) { return is(isThumbnail); },
         {"IFD1"},
         "ThumbnailImage",
         nullptr,
         "ThumbnailOffset"},
        {"app",
         "exif-org/nikon-e950.jpg",
         {"--keep", "app"},
         Choice::Keep,
         [](const std::string&) { return is(isOtherApplicationSegment); },
         {"APP0", "APP14"}},
        {"gps",
         "gps/DSCN0010.jpg",
         {"--drop", "gps"},
         Choice::Drop,
         [](const std::string&) { return is(isGps); },
         {"GPS"}},
        {"gps, by its old name",
         "gps/DSCN0010.jpg",
         {"--drop-gps"},
         Choice::Drop,
         [](const std::string&) { return is(isGps); },
         {"GPS"}},
        {"makernote",
         "Canon_PowerShot_S40.jpg",
         {"--drop", "makernote"},
         Choice::Drop,
         makerNoteOf,
         {"MakerNote"}},
        {"serial",
         "makers/GoPro.jpg",
         {"--drop", "serial"},
         Choice::Drop,
         [](const std::string& input) {
             const TagTest makerNote = makerNoteOf(input);
             return TagTest([makerNote](const TagValue& t) {
                 return isSerialEntry(t) || makerNote(t) || isGoProBlock(t);
             });
         },
         {"BodySerialNumber", "MakerNote"}},
        {"serial: the owner's name",
         "hdr/canon_hdr_YES.jpg",
         {"--drop", "serial"},
         Choice::Drop,
         [](const std::string& input) {
             const TagTest makerNote = makerNoteOf(input);
             return TagTest(
                 [makerNote](const TagValue& t) { return isSerialEntry(t) || makerNote(t); });
         },
         {"CameraOwnerName", "MakerNote"}},
        {"private",
         "makers/GoPro.jpg",
         {"--drop", "private"},
         Choice::Drop,
         [](const std::string& input) {
             const TagTest makerNote = makerNoteOf(input);
             return TagTest([makerNote](const TagValue& t) {
                 return isGps(t) || isSerialEntry(t) || makerNote(t) || isGoProBlock(t);
             });
         },
         {"GPS", "BodySerialNumber", "MakerNote"}},
    };
    return all;
}

bool haveCheckers() {
    return !checkerPath("exiftool").empty() && !checkerPath("djpeg").empty();
}

bool reports(const std::string& json, const std::string& kind) {
    return json.find("{\"kind\":\"" + kind + "\"") != std::string::npos;
}

TEST(KeepDropTest, EachKindOnARealFileAsExiftoolAndDjpegReadIt) {
    if (!haveCheckers()) {
        if (inCi()) {
            FAIL() << "exiftool or djpeg is missing";
        }
        GTEST_SKIP() << "exiftool or djpeg is missing: --keep and --drop not checked";
    }
    JPEGNORM_NEED_CORPUS(corpusFiles());
    const std::string jpegnorm = toolPath("jpegnorm");
    TempDir dir;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string original = corpusDir() + "/" + c.file;
        ASSERT_TRUE(fileExists(original)) << original;
        const std::string input = dir.file("in.jpg");
        const Bytes bytes = readFile(original);
        writeFile(input, c.prepare != nullptr ? c.prepare(bytes) : bytes);
        const std::string plain = dir.file("plain.jpg");
        const std::string chosen = dir.file("chosen.jpg");
        // Each case its own outputs: an output of another input is not replaced.
        std::filesystem::remove(plain);
        std::filesystem::remove(chosen);
        std::filesystem::remove(dir.file("again.jpg"));
        ASSERT_EQ(runProcess({jpegnorm, "-q", input, plain}).status, 0);
        std::vector<std::string> args = {jpegnorm, "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> run = args;
        run.push_back(input);
        run.push_back(chosen);
        ASSERT_EQ(runProcess(run).status, 0);

        const TagTest all = c.kind(input);
        const std::string rewritten = c.rewritten;
        const TagTest kind = [&](const TagValue& t) { return all(t) && t.name != rewritten; };
        const auto others = [&](const TagValue& t) { return !aboutTheFile(t) && !all(t); };
        const std::vector<TagValue> in = exiftoolTags(input);
        const std::vector<TagValue> byDefault = exiftoolTags(plain);
        const std::vector<TagValue> out = exiftoolTags(chosen);
        const std::vector<std::string> kindIn = linesOf(in, kind);
        ASSERT_FALSE(kindIn.empty()) << "the input has none of the kind";
        if (c.choice == Choice::Keep) {
            EXPECT_TRUE(linesOf(byDefault, kind).empty()) << "the default keeps it already";
            EXPECT_EQ(linesOf(out, kind), kindIn);
        } else {
            EXPECT_EQ(linesOf(byDefault, kind), kindIn) << "the default drops it already";
            EXPECT_TRUE(linesOf(out, kind).empty());
        }
        EXPECT_EQ(linesOf(out, others), linesOf(byDefault, others));
        if (c.binary != nullptr) {
            const std::string expected = exiftoolBinary(input, c.binary);
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(exiftoolBinary(chosen, c.binary), expected);
        }
        const std::optional<std::string> pixels = decodePixels(input);
        ASSERT_TRUE(pixels.has_value());
        EXPECT_EQ(decodePixels(chosen), pixels);

        // --check judges by the chosen form: the output is in it; the default
        // output is not, where the choice drops; the output is not in the
        // default form, where the choice keeps what the default drops.
        std::vector<std::string> check = args;
        check.insert(check.begin() + 1, "--check");
        check.push_back(chosen);
        EXPECT_EQ(runProcess(check).status, 0);
        check.back() = plain;
        EXPECT_EQ(runProcess(check).status, c.choice == Choice::Drop ? 4 : 0);
        EXPECT_EQ(runProcess({jpegnorm, "-q", "--check", chosen}).status,
                  c.choice == Choice::Keep && !c.normalByDefault ? 4 : 0);
        // A second run with the same choice changes nothing.
        run.back() = dir.file("again.jpg");
        run[run.size() - 2] = chosen;
        ASSERT_EQ(runProcess(run).status, 0);
        EXPECT_EQ(readFile(dir.file("again.jpg")), readFile(chosen));

        std::vector<std::string> json = args;
        json.insert(json.begin() + 1, {"--check", "--json"});
        json.push_back(input);
        const std::string withChoice = runProcess(json).out;
        const std::string without = runProcess({jpegnorm, "-q", "--check", "--json", input}).out;
        for (const std::string& reported : c.reported) {
            if (c.choice == Choice::Keep) {
                EXPECT_TRUE(reports(without, reported)) << reported << ": " << without;
                EXPECT_FALSE(reports(withChoice, reported)) << reported << ": " << withChoice;
            } else {
                EXPECT_FALSE(reports(without, reported)) << reported << ": " << without;
                EXPECT_TRUE(reports(withChoice, reported)) << reported << ": " << withChoice;
            }
        }
    }
}

TEST(KeepDropTest, AnUnknownKindIsAUsageErrorThatSaysWhich) {
    const std::string jpegnorm = toolPath("jpegnorm");
    TempDir dir;
    writeFile(dir.file("in.jpg"), cameraShapedJpeg());
    struct UsageCase {
        std::vector<std::string> args;
        std::string line;  // the first line on standard error
    };
    const UsageCase cases[] = {
        {{"--keep", "xmp,gpx"},
         "jpegnorm: --keep: unknown kind 'gpx' (kinds: xmp, iptc, comment, thumbnail, app, rights)"},
        {{"--drop", "thumbnail"},
         "jpegnorm: --drop: unknown kind 'thumbnail' (kinds: gps, makernote, serial, owner, private, all)"},
        {{"--drop", "gps,"},
         "jpegnorm: --drop: empty kind (kinds: gps, makernote, serial, owner, private, all)"},
        {{"--keep", ""},
         "jpegnorm: --keep: empty kind (kinds: xmp, iptc, comment, thumbnail, app, rights)"},
        {{"--keep", "XMP,Gpx"},
         "jpegnorm: --keep: unknown kind 'Gpx' (kinds: xmp, iptc, comment, thumbnail, app, rights)"},
    };
    for (const UsageCase& c : cases) {
        for (const bool batch : {false, true}) {
            std::vector<std::string> args = {jpegnorm};
            if (batch) {
                args.push_back("--check");
            }
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back(dir.file("in.jpg"));
            if (!batch) {
                args.push_back(dir.file("out.jpg"));
            }
            const ProcessResult r = runProcess(args);
            EXPECT_EQ(r.status, 1) << c.line;
            EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line);
            EXPECT_FALSE(fileExists(dir.file("out.jpg"))) << c.line;
        }
    }
}

// --keep takes one list each time, so the paths after it stay paths, and
// lists add up.
TEST(KeepDropTest, ListsAddUpAndLeaveThePathsAfterThem) {
    const std::string jpegnorm = toolPath("jpegnorm");
    TempDir dir;
    writeFile(dir.file("in.jpg"), cameraShapedJpeg());
    const ProcessResult r = runProcess(
        {jpegnorm, "--check", "--json", "--keep", "comment", "--keep", "iptc", dir.file("in.jpg")});
    EXPECT_EQ(r.status, 4) << r.err;
    // The camera-shaped file's comment and APP13 stay; its IFD1 goes.
    EXPECT_FALSE(reports(r.out, "COM")) << r.out;
    EXPECT_FALSE(reports(r.out, "APP13")) << r.out;
    EXPECT_TRUE(reports(r.out, "IFD1")) << r.out;
}

}  // namespace

}  // namespace jpegnorm
