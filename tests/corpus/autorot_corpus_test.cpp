// --autorot on real camera files: the orientation set (each of the eight
// Orientation values, landscape and portrait) stands upright afterwards,
// with the pixels jpegtran's transform of the same file decodes to, every
// other tag as plain normalising leaves it, and is normalised (a second run
// changes nothing); and over the whole corpus no file's proof fails.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "checkers.h"
#include "jpegnorm/jpegnorm.h"
#include "test_support.h"

namespace jpegnorm {
namespace {

ProcessResult jpegnorm(std::vector<std::string> args) {
    args.insert(args.begin(), toolPath("jpegnorm"));
    return runProcess(args);
}

bool toolsPresent() {
    return autoRotateAvailable() && verifyAvailable() && !checkerPath("jpegtran").empty() &&
           !checkerPath("djpeg").empty() && !checkerPath("exiftool").empty();
}

std::vector<std::string> orientationFiles() {
    std::vector<std::string> files;
    for (const std::string& path : corpusFiles()) {
        if (path.find("/orientation/") != std::string::npos) {
            files.push_back(path);
        }
    }
    return files;
}

// The jpegtran transform that shows a picture of each Orientation upright,
// and the sides of the stored picture it moves to another edge.
struct Turn {
    std::vector<std::string> jpegtran;
    bool movesWidth;
    bool movesHeight;
};
const std::map<int, Turn>& turns() {
    static const std::map<int, Turn> all = {
        {2, {{"-flip", "horizontal"}, true, false}}, {3, {{"-rotate", "180"}, true, true}},
        {4, {{"-flip", "vertical"}, false, true}},   {5, {{"-transpose"}, false, false}},
        {6, {{"-rotate", "90"}, false, true}},       {7, {{"-transverse"}, true, true}},
        {8, {{"-rotate", "270"}, true, false}},
    };
    return all;
}

std::map<std::string, std::string> tagsOf(const std::string& path) {
    std::map<std::string, std::string> tags;
    for (const TagValue& tag : exiftoolTags(path)) {
        tags[tag.group + ":" + tag.name] = tag.value;
    }
    return tags;
}

// What a turn changes besides the picture itself.
bool turnChanges(const std::string& tag) {
    static const std::set<std::string> changed = {
        "IFD0:Orientation",        "ExifIFD:ExifImageWidth",
        "ExifIFD:ExifImageHeight", "IFD0:XResolution",
        "IFD0:YResolution",        "File:ImageWidth",
        "File:ImageHeight",        "Composite:ImageSize",
        "Composite:Megapixels",    "System:FileSize",
        "System:FileName",         "System:FileModifyDate",
        "System:FileAccessDate",   "System:FileInodeChangeDate",
        "System:FilePermissions",  "System:Directory"};
    return changed.count(tag) != 0;
}

TEST(AutorotCorpusTest, TheOrientationFilesStandUprightAsJpegtranTurnsThem) {
    const std::vector<std::string> files = orientationFiles();
    JPEGNORM_NEED_CORPUS(files);
    if (!toolsPresent()) {
        ASSERT_FALSE(inCi()) << "CI has TurboJPEG, jpegtran, djpeg and exiftool";
        GTEST_SKIP() << "needs TurboJPEG, jpegtran and djpeg (libjpeg-turbo-progs), exiftool";
    }
    std::size_t turned = 0;
    for (const std::string& in : files) {
        SCOPED_TRACE(in);
        TempDir dir;  // one file's outputs are no earlier outputs of the next one
        std::map<std::string, std::string> before = tagsOf(in);
        const int orientation = std::stoi(before["IFD0:Orientation"]);
        const std::string out = dir.file("out.jpg"), plain = dir.file("plain.jpg");
        ASSERT_EQ(jpegnorm({in, plain}).status, 0);

        const ProcessResult r = jpegnorm({"--autorot", "--trim", "--verify", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::string> after = tagsOf(out);
        EXPECT_EQ(after["IFD0:Orientation"], "1");
        // Every other tag reads as plain normalising leaves it.
        for (const auto& [tag, value] : tagsOf(plain)) {
            if (!turnChanges(tag)) {
                EXPECT_EQ(after[tag], value) << tag;
            }
        }
        if (orientation == 1) {
            EXPECT_EQ(readFile(out), readFile(plain));
        } else {
            ++turned;
            const Turn& turn = turns().at(orientation);
            std::vector<std::string> options = turn.jpegtran;
            options.insert(options.end(), {"-trim", "-outfile", dir.file("reference.jpg"), in});
            options.insert(options.begin(), checkerPath("jpegtran"));
            ASSERT_EQ(runProcess(options).status, 0);
            const std::optional<std::string> expected = decodePixels(dir.file("reference.jpg"));
            ASSERT_TRUE(expected);
            EXPECT_TRUE(decodePixels(out) == expected) << "pixels differ from jpegtran's";

            // Without --trim: refused exactly when a side that moves is not a
            // whole number of MCUs (the set is 4:2:0, 16 x 16).
            const int width = std::stoi(before["File:ImageWidth"]);
            const int height = std::stoi(before["File:ImageHeight"]);
            const bool partial =
                (turn.movesWidth && width % 16 != 0) || (turn.movesHeight && height % 16 != 0);
            const ProcessResult strict = jpegnorm({"--autorot", in, dir.file("strict.jpg")});
            EXPECT_EQ(strict.status, partial ? 2 : 0) << strict.err;
        }
        const std::string again = dir.file("again.jpg");
        ASSERT_EQ(jpegnorm({"--autorot", "--trim", out, again}).status, 0);
        EXPECT_EQ(readFile(again), readFile(out)) << "a second run changed the output";
        EXPECT_EQ(jpegnorm({"--check", "--autorot", out}).status, 0);
    }
    EXPECT_GT(turned, 0u);
}

// The whole corpus through the batch: every file is turned and proved, only
// normalised, or refused as one that cannot turn; no proof fails.
TEST(AutorotCorpusTest, NoProofFailsOverTheCorpus) {
    const std::vector<std::string> files = corpusFiles();
    JPEGNORM_NEED_CORPUS(files);
    if (!toolsPresent()) {
        ASSERT_FALSE(inCi()) << "CI has TurboJPEG, jpegtran, djpeg and exiftool";
        GTEST_SKIP() << "needs TurboJPEG, jpegtran and djpeg (libjpeg-turbo-progs), exiftool";
    }
    TempDir out;
    const ProcessResult run = runProcess({toolPath("jpegnorm"), "--autorot", "--trim", "--verify",
                                          "--json", "-q", "-r", "-o", out.path(), corpusDir()});
    std::istringstream lines(run.out);
    std::string line;
    std::size_t written = 0, refused = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.find("\"status\":5"), std::string::npos) << line;
        EXPECT_EQ(line.find("\"status\":6"), std::string::npos) << line;
        written += line.find("\"verified\":true") != std::string::npos;
        refused += line.find("not turned upright") != std::string::npos;
    }
    // exiftool finds no Orientation but 1 in what was written.
    const ProcessResult left =
        runProcess({checkerPath("exiftool"), "-q", "-r", "-if", "$Orientation# ne 1", "-p",
                    "$Directory/$FileName", out.path()});
    EXPECT_EQ(left.out, "");
    std::printf("%zu written and proved, %zu refused as not turnable\n", written, refused);
    EXPECT_GT(written, 0u);
}

}  // namespace
}  // namespace jpegnorm
