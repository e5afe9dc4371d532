// --autorot through the command, on small pictures of our own whose
// metadata exiftool writes: each Orientation turns the picture as jpegtran's
// transform of the same name does (the pixels djpeg decodes from both are
// the same), the metadata says upright afterwards, a second run changes
// nothing, a side that would move partial blocks is refused unless trimmed,
// and a file with another picture is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/output_verification.h"
#include "checkers.h"
#include "jpegnorm/jpegnorm.h"
#include "picture_shapes.h"
#include "test_support.h"

namespace jpegnorm {
namespace {

ProcessResult jpegnorm(std::vector<std::string> args) {
    args.insert(args.begin(), toolPath("jpegnorm"));
    return runProcess(args);
}

void requireTools() {
    if (!inCi() && (!autoRotateAvailable() || !verifyAvailable() || checkerPath("cjpeg").empty() ||
                    checkerPath("jpegtran").empty() || checkerPath("djpeg").empty() ||
                    checkerPath("exiftool").empty())) {
        GTEST_SKIP() << "needs TurboJPEG (libturbojpeg0-dev), cjpeg, jpegtran and djpeg "
                        "(libjpeg-turbo-progs) and exiftool (libimage-exiftool-perl)";
    }
    ASSERT_TRUE(autoRotateAvailable()) << "CI builds with TurboJPEG";
}

// A cjpeg picture of the noise image with the tags `tags` written by
// exiftool (as "-Orientation#=6"), at `path`.
void makePhoto(const std::string& path, int width, int height, std::vector<std::string> tags,
               const std::vector<std::string>& coding = {"-sample", "2x2"}) {
    const std::optional<Bytes> jpeg = shapes::cjpeg(width, height, coding);
    ASSERT_TRUE(jpeg);
    writeFile(path, *jpeg);
    tags.insert(tags.begin(), checkerPath("exiftool"));
    tags.insert(tags.end(), {"-q", "-overwrite_original", path});
    const ProcessResult r = runProcess(tags);
    ASSERT_EQ(r.status, 0) << r.err;
}

// The values exiftool reads, by "Group:Name" (-n form).
std::map<std::string, std::string> tagsOf(const std::string& path) {
    std::map<std::string, std::string> tags;
    for (const TagValue& tag : exiftoolTags(path)) {
        tags[tag.group + ":" + tag.name] = tag.value;
    }
    return tags;
}

std::string pixelsOf(const Bytes& jpeg) {
    TempDir dir;
    writeFile(dir.file("p.jpg"), jpeg);
    const std::optional<std::string> pixels = decodePixels(dir.file("p.jpg"));
    return pixels ? *pixels : std::string();
}

struct Orientation {
    int value;
    std::vector<std::string> jpegtran;  // the transform that shows it upright
};

const std::vector<Orientation>& orientations() {
    static const std::vector<Orientation> all = {
        {2, {"-flip", "horizontal"}}, {3, {"-rotate", "180"}}, {4, {"-flip", "vertical"}},
        {5, {"-transpose"}},          {6, {"-rotate", "90"}},  {7, {"-transverse"}},
        {8, {"-rotate", "270"}},
    };
    return all;
}

TEST(UprightTest, EachOrientationTurnsThePictureAsJpegtranDoes) {
    requireTools();
    for (const Orientation& o : orientations()) {
        SCOPED_TRACE("Orientation " + std::to_string(o.value));
        TempDir dir;  // each turn's output is no earlier output of the next turn
        const std::string in = dir.file("in.jpg"), out = dir.file("out.jpg");
        // 96 x 64 at 4:2:0: whole MCUs of 16 x 16 both ways.
        makePhoto(in, 96, 64, {"-Orientation#=" + std::to_string(o.value)});
        const ProcessResult r = jpegnorm({"--autorot", "--verify", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");

        const std::optional<Bytes> reference = shapes::jpegtran(readFile(in), o.jpegtran);
        ASSERT_TRUE(reference);
        const std::string expected = pixelsOf(*reference);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(pixelsOf(readFile(out)), expected);

        std::map<std::string, std::string> tags = tagsOf(out);
        EXPECT_EQ(tags["IFD0:Orientation"], "1");
        const bool quarter = o.value >= 5;
        EXPECT_EQ(tags["File:ImageWidth"], quarter ? "64" : "96");

        // Normalised: a second run leaves the bytes as they are, and a check says so.
        const std::string again = dir.file("again.jpg");
        ASSERT_EQ(jpegnorm({"--autorot", out, again}).status, 0);
        EXPECT_EQ(readFile(again), readFile(out));
        EXPECT_EQ(jpegnorm({"--check", "--autorot", out}).status, 0);
        EXPECT_EQ(jpegnorm({"--check", "--autorot", in}).status, 4);
    }
}

TEST(UprightTest, AProgressivePictureStaysProgressive) {
    requireTools();
    TempDir dir;
    const std::string in = dir.file("in.jpg"), out = dir.file("out.jpg");
    makePhoto(in, 96, 64, {"-Orientation#=6"}, {"-sample", "2x2", "-progressive"});
    const ProcessResult r = jpegnorm({"--autorot", "--verify", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> tags = tagsOf(out);
    EXPECT_EQ(tags["File:EncodingProcess"], tagsOf(in)["File:EncodingProcess"]);
    const std::optional<Bytes> reference = shapes::jpegtran(readFile(in), {"-rotate", "90"});
    ASSERT_TRUE(reference);
    const std::string expected = pixelsOf(*reference);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(pixelsOf(readFile(out)), expected);
}

TEST(UprightTest, FourComponentPicturesTurnToo) {
    requireTools();
    for (const bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "CMYK" : "YCCK");
        TempDir dir;
        const std::optional<Bytes> jpeg = shapes::fourComponents(48, 32, plain);
        ASSERT_TRUE(jpeg);
        const std::string in = dir.file("in.jpg"), out = dir.file("out.jpg");
        writeFile(in, *jpeg);
        ASSERT_EQ(runProcess(
                      {checkerPath("exiftool"), "-q", "-overwrite_original", "-Orientation#=6", in})
                      .status,
                  0);
        const ProcessResult r = jpegnorm({"--autorot", "--verify", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::optional<Bytes> reference = shapes::jpegtran(readFile(in), {"-rotate", "90"});
        ASSERT_TRUE(reference);
        const std::string expected = pixelsOf(*reference);
        ASSERT_FALSE(expected.empty()) << "djpeg decodes no pixels";
        EXPECT_EQ(pixelsOf(readFile(out)), expected);
        EXPECT_EQ(tagsOf(out)["IFD0:Orientation"], "1");
    }
}

TEST(UprightTest, OrientationOneOrNoneIsOnlyNormalised) {
    requireTools();
    TempDir dir;
    for (const std::vector<std::string>& tags :
         {std::vector<std::string>{"-Orientation#=1"}, std::vector<std::string>{"-Make=Test"}}) {
        const std::string in = dir.file("in.jpg");
        makePhoto(in, 100, 70, tags);  // partial MCUs: no turn, no refusal
        ASSERT_EQ(jpegnorm({in, dir.file("plain.jpg")}).status, 0);
        const ProcessResult r = jpegnorm({"--autorot", in, dir.file("out.jpg")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(dir.file("out.jpg")), readFile(dir.file("plain.jpg"))) << tags[0];
    }
}

TEST(UprightTest, ResolutionsAndTheSubjectTurnWithThePicture) {
    requireTools();
    struct Case {
        const char* name;
        int orientation;
        int width, height;
        std::vector<std::string> options;
        std::map<std::string, std::string> expected;  // "" for a tag that goes
    };
    const std::vector<Case> cases = {
        // A quarter turn clockwise of 96 x 64: (x, y) goes to (63 - y, x).
        {"quarter turn",
         6,
         96,
         64,
         {"--keep", "app"},  // the JFIF segment too
         {{"JFIF:XResolution", "144"},
          {"JFIF:YResolution", "72"},
          {"IFD0:XResolution", "150"},
          {"IFD0:YResolution", "300"},
          {"ExifIFD:FocalPlaneXResolution", "20"},
          {"ExifIFD:FocalPlaneYResolution", "10"},
          {"ExifIFD:SubjectArea", "43 10 40 30"},
          {"ExifIFD:SubjectLocation", "43 10"},
          {"ExifIFD:ExifImageWidth", "64"},
          {"ExifIFD:ExifImageHeight", "96"}}},
        // Mirrored across 100 x 70, trimmed to 96 wide: (x, y) goes to
        // (95 - x, y); the subject at x 99 lay on the edge that went.
        {"mirror, trimmed",
         2,
         100,
         70,
         {"--trim", "--keep", "app"},
         {{"JFIF:XResolution", "72"},
          {"JFIF:YResolution", "144"},
          {"IFD0:XResolution", "300"},
          {"IFD0:YResolution", "150"},
          {"ExifIFD:SubjectArea", "85 20 30 40"},
          {"ExifIFD:SubjectLocation", ""},
          {"ExifIFD:ExifImageWidth", "96"},
          {"ExifIFD:ExifImageHeight", "70"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;  // a case's output is no earlier output of the next case's input
        const std::string in = dir.file("in.jpg"), out = dir.file("out.jpg");
        const std::string location = c.orientation == 2 ? "99 5" : "10 20";
        makePhoto(
            in, c.width, c.height,
            {"-Orientation#=" + std::to_string(c.orientation), "-JFIF:XResolution=72",
             "-JFIF:YResolution=144", "-IFD0:XResolution=300", "-IFD0:YResolution=150",
             "-FocalPlaneXResolution=10", "-FocalPlaneYResolution=20", "-SubjectArea=10 20 30 40",
             "-SubjectLocation=" + location, "-ExifImageWidth=" + std::to_string(c.width),
             "-ExifImageHeight=" + std::to_string(c.height)});
        std::vector<std::string> args = {"--autorot", "--verify", "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {in, out});
        const ProcessResult r = jpegnorm(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::string> tags = tagsOf(out);
        for (const auto& [tag, value] : c.expected) {
            EXPECT_EQ(tags.count(tag) ? tags[tag] : "", value) << tag;
        }
        // What went is reported as normalising reports what it leaves out.
        EXPECT_EQ(r.out.find("\"kind\":\"SubjectLocation\"") != std::string::npos,
                  c.expected.count("ExifIFD:SubjectLocation") != 0 &&
                      c.expected.at("ExifIFD:SubjectLocation").empty())
            << r.out;
    }
}

TEST(UprightTest, XmpOrientationBecomesUprightAndTheThumbnailGoes) {
    requireTools();
    TempDir dir;
    const std::optional<Bytes> thumbnail = shapes::cjpeg(16, 16, {});
    ASSERT_TRUE(thumbnail);
    writeFile(dir.file("thumb.jpg"), *thumbnail);
    const std::string in = dir.file("in.jpg"), out = dir.file("out.jpg");
    makePhoto(in, 96, 64,
              {"-Orientation#=8", "-XMP-tiff:Orientation#=8",
               "-ThumbnailImage<=" + dir.file("thumb.jpg")});
    ASSERT_EQ(tagsOf(in)["IFD1:ThumbnailLength"], std::to_string(thumbnail->size()));
    const ProcessResult r = jpegnorm({"--autorot", "--keep", "xmp,thumbnail", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> tags = tagsOf(out);
    EXPECT_EQ(tags["IFD0:Orientation"], "1");
    EXPECT_EQ(tags["XMP-tiff:Orientation"], "1");
    EXPECT_EQ(tags.count("IFD1:ThumbnailLength"), 0u) << "a kept thumbnail would stand as stored";
}

TEST(UprightTest, APartialEdgeThatMovesIsRefusedUnlessTrimmed) {
    requireTools();
    for (const Orientation& o : orientations()) {
        SCOPED_TRACE("Orientation " + std::to_string(o.value));
        TempDir dir;  // each turn's output is no earlier output of the next turn
        const std::string in = dir.file("in.jpg"), out = dir.file("out.jpg");
        // 100 x 70 at 4:2:0: neither side a whole number of 16-pixel MCUs;
        // a transposition (5) moves no edge.
        makePhoto(in, 100, 70, {"-Orientation#=" + std::to_string(o.value)});
        const bool movesAnEdge = o.value != 5;
        const ProcessResult refused = jpegnorm({"--autorot", in, out});
        if (movesAnEdge) {
            EXPECT_EQ(refused.status, 2);
            EXPECT_NE(refused.err.find("--trim"), std::string::npos) << refused.err;
            EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
            EXPECT_FALSE(fileExists(out));
        } else {
            EXPECT_EQ(refused.status, 0) << refused.err;
        }
        const ProcessResult trimmed = jpegnorm({"--autorot", "--trim", "--verify", in, out});
        ASSERT_EQ(trimmed.status, 0) << trimmed.err;
        std::vector<std::string> options = o.jpegtran;
        options.push_back("-trim");
        const std::optional<Bytes> reference = shapes::jpegtran(readFile(in), options);
        ASSERT_TRUE(reference);
        const std::string expected = pixelsOf(*reference);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(pixelsOf(readFile(out)), expected);
        EXPECT_EQ(jpegnorm({"--check", "--autorot", "--trim", out}).status, 0);
        std::remove(out.c_str());
    }
}

TEST(UprightTest, RefusedFilesCountAsRejectedInABatch) {
    requireTools();
    TempDir dir;
    makePhoto(dir.file("partial.jpg"), 100, 70, {"-Orientation#=6"});
    makePhoto(dir.file("whole.jpg"), 96, 64, {"-Orientation#=6"});
    const ProcessResult r = jpegnorm({"-o", dir.file("out"), "--autorot", "--json",
                                      dir.file("partial.jpg"), dir.file("whole.jpg")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.out.find("\"result\":\"rejected\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"result\":\"written\""), std::string::npos) << r.out;
    EXPECT_FALSE(fileExists(dir.file("out/partial.jpg")));
    EXPECT_TRUE(fileExists(dir.file("out/whole.jpg")));
}

// CIPA DC-007 5.2: an MPF APP2 (its MP header: "MM", 42, the offset of an
// MP Index IFD of no entries) and a second image after the first EOI.
Bytes withSecondImage(const Bytes& jpeg, const Bytes& second) {
    constexpr std::uint8_t kBigEndian = 1;
    ByteBuilder header;
    header.text("MPF").u8(0).text("MM").u16(42, kBigEndian).u32(8, kBigEndian);
    header.u16(0, kBigEndian).u32(0, kBigEndian);  // no entries, no next IFD
    const Bytes segment = ByteBuilder().segment(0xE2, header);
    Bytes file(jpeg.begin(), jpeg.begin() + 2);
    file.insert(file.end(), segment.begin(), segment.end());
    file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
    file.insert(file.end(), second.begin(), second.end());
    return file;
}

TEST(UprightTest, AFileWithAnotherPictureIsRefused) {
    requireTools();
    TempDir dir;
    const std::string in = dir.file("in.jpg");
    makePhoto(in, 96, 64, {"-Orientation#=6"});
    const std::optional<Bytes> second = shapes::cjpeg(32, 32, {});
    ASSERT_TRUE(second);
    writeFile(in, withSecondImage(readFile(in), *second));
    const ProcessResult r = jpegnorm({"--autorot", "--trim", in, dir.file("out.jpg")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("MPF"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir.file("out.jpg")));
    // Without --autorot the file is normalised with its second image.
    EXPECT_EQ(jpegnorm({"--verify", in, dir.file("out.jpg")}).status, 0);
}

// Alterations of the output made for verification: Q0 of the first DQT
// (the DC step, in any order of the table) one higher; one bit of the scan
// data, away from markers.
void changeQuantisationStep(std::vector<std::uint8_t>& output) {
    for (std::size_t i = 0; i + 6 < output.size(); ++i) {
        if (output[i] == 0xFF && output[i + 1] == 0xDB) {
            output[i + 5] = static_cast<std::uint8_t>(output[i + 5] + 1);  // Pq|Tq, then Q0
            return;
        }
    }
}
void changeScanByte(std::vector<std::uint8_t>& output) {
    std::size_t at = shapes::firstScanByte(output) + 40;
    while (at + 1 < output.size() && (output[at] >= 0xFE || output[at - 1] == 0xFF)) {
        ++at;
    }
    output[at] ^= 0x01;
}

TEST(UprightTest, TheLibraryProvesATurnedPictureOnItsCoefficients) {
    requireTools();
    TempDir dir;
    const std::string in = dir.file("in.jpg");
    makePhoto(in, 96, 64, {"-Orientation#=6"});
    const Bytes input = readFile(in);
    Options options;
    options.autoRotate = true;
    options.verify = true;
    const Result proved = normalize(input, options);
    ASSERT_EQ(proved.status, Status::Ok);
    EXPECT_EQ(proved.verification.verdict, Verification::Verdict::Verified);
    ASSERT_EQ(jpegnorm({"--autorot", in, dir.file("out.jpg")}).status, 0);
    EXPECT_EQ(proved.output, readFile(dir.file("out.jpg")));

    struct Case {
        const char* name;
        OutputAlteration alteration;
        std::vector<std::string> what;  // either of these
    };
    for (const Case& c :
         {Case{"a quantisation step", changeQuantisationStep, {"quantisation table"}},
          Case{"a scan bit", changeScanByte, {"DCT coefficients", "decoding"}}}) {
        setOutputAlterationForTests(c.alteration);
        const Result changed = normalize(input, options);
        setOutputAlterationForTests(nullptr);
        EXPECT_EQ(changed.status, Status::PictureChanged) << c.name;
        EXPECT_TRUE(changed.output.empty()) << c.name;
        EXPECT_EQ(changed.verification.verdict, Verification::Verdict::Changed) << c.name;
        EXPECT_NE(std::find(c.what.begin(), c.what.end(), changed.verification.what), c.what.end())
            << c.name << ": " << changed.verification.what;
    }
}

TEST(UprightTest, TrimWithoutAutorotIsAUsageError) {
    TempDir dir;
    const ProcessResult r = jpegnorm({"--trim", dir.file("in.jpg"), dir.file("out.jpg")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--trim needs --autorot"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace jpegnorm
