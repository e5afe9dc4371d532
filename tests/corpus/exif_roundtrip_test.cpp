// Round trip of the EXIF data of every corpus file, without normalisation:
// the tree is written as parsed, and the output must parse to the same tree,
// write again to the same bytes, decode to the same pixels, and give exiftool
// the same tags.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "../exif/exif_fixtures.h"
#include "app/pipeline.h"
#include "checkers.h"
#include "exif/exif_segment.h"
#include "io/input_buffer.h"
#include "jpeg/scanner.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

const std::vector<std::string> kExifGroups = {"IFD0", "ExifIFD", "GPS", "InteropIFD", "IFD1"};

// Tags whose values are offsets into the TIFF structure: the relayout moves
// what they point to, so their numbers change while what they designate does
// not (the directories and the thumbnail are compared on their own).
const std::set<std::string> kOffsetTags = {
    "IFD0:ExifOffset",
    "IFD0:GPSInfo",
    "ExifIFD:InteropOffset",
    "IFD1:ThumbnailOffset",
};

std::unique_ptr<Node> parseBytes(const Bytes& bytes) {
    InputBuffer input;
    input.assign(bytes.data(), bytes.size());
    return parseInput(input);
}

// describeExif of every EXIF segment of the file, in order; empty when none.
std::string exifOf(Node& root) {
    std::string text;
    for (auto& child : root.children()) {
        if (dynamic_cast<ExifSegment*>(child.get()) != nullptr) {
            text += describeExif(*child);
        }
    }
    return text;
}

std::map<std::string, std::vector<std::string>> comparableTags(const std::string& path) {
    auto tags = tagsOfGroups(exiftoolTags(path), kExifGroups);
    for (const std::string& name : kOffsetTags) {
        tags.erase(name);
    }
    // A thumbnail length of 0 designates no thumbnail: the parse keeps no
    // thumbnail entries for such a pair, so the tag is gone from the output.
    const auto length = tags.find("IFD1:ThumbnailLength");
    if (length != tags.end() && length->second == std::vector<std::string>{"0"}) {
        tags.erase(length);
    }
    return tags;
}

std::string differingTags(const std::map<std::string, std::vector<std::string>>& before,
                          const std::map<std::string, std::vector<std::string>>& after) {
    std::string names;
    for (const auto& [name, values] : before) {
        const auto other = after.find(name);
        if (other == after.end() || other->second != values) {
            names += " " + name;
        }
    }
    for (const auto& [name, values] : after) {
        if (before.find(name) == before.end()) {
            names += " +" + name;
        }
    }
    return "differing tags:" + names;
}

TEST(ExifRoundTripTest, CorpusFilesKeepTheirExifData) {
    const std::vector<std::string> files = corpusFiles();
    JPEGNORM_NEED_CORPUS(files);
    const bool haveExiftool = !checkerPath("exiftool").empty();
    const bool haveDjpeg = !checkerPath("djpeg").empty();
    if (inCi()) {
        ASSERT_TRUE(haveExiftool && haveDjpeg) << "exiftool and djpeg are required in CI";
    }
    TempDir dir;
    int withExif = 0;
    int treesEqual = 0;
    int tagsEqual = 0;
    int pixelsEqual = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Bytes input = readFile(path);
        testing::internal::CaptureStderr();  // byte-order warnings of XMP segments
        std::unique_ptr<Node> root = parseBytes(input);
        testing::internal::GetCapturedStderr();
        if (!root || exifOf(*root).empty()) {
            continue;
        }
        ++withExif;
        const Bytes output = writeNode(*root);
        const std::string outPath = dir.file("out.jpg");
        writeFile(outPath, output);

        testing::internal::CaptureStderr();
        std::unique_ptr<Node> again = parseBytes(output);
        testing::internal::GetCapturedStderr();
        ASSERT_NE(again, nullptr);
        const bool sameTree = exifOf(*again) == exifOf(*root);
        EXPECT_TRUE(sameTree);
        EXPECT_EQ(writeNode(*again), output) << "a second write changes the bytes";
        treesEqual += sameTree ? 1 : 0;

        if (haveExiftool) {
            const auto before = comparableTags(path);
            const auto after = comparableTags(outPath);
            // A segment whose every entry was left out (an IFD0 of one record
            // of unknown type) gives exiftool nothing to read either.
            const bool hasEntries = exifOf(*root).find(" type=") != std::string::npos;
            EXPECT_EQ(before.empty(), !hasEntries);
            EXPECT_EQ(after, before) << differingTags(before, after);
            tagsEqual += after == before ? 1 : 0;
        }
        if (haveDjpeg) {
            const auto pixelsBefore = decodePixels(path);
            const auto pixelsAfter = decodePixels(outPath);
            EXPECT_EQ(pixelsAfter.has_value(), pixelsBefore.has_value());
            const bool same = pixelsAfter == pixelsBefore;
            EXPECT_TRUE(same) << "pixels differ";
            pixelsEqual += same ? 1 : 0;
        }
    }
    std::printf(
        "exif round trip: %d of %zu files with Exif data, trees equal: %d, tags equal: %d%s, "
        "pixels equal: %d%s\n",
        withExif, files.size(), treesEqual, tagsEqual, haveExiftool ? "" : " (no exiftool)",
        pixelsEqual, haveDjpeg ? "" : " (no djpeg)");
    EXPECT_GT(withExif, 0);
    if (!haveExiftool || !haveDjpeg) {
        GTEST_SKIP() << "exiftool or djpeg missing: tags or pixels not compared";
    }
}

}  // namespace

}  // namespace jpegnorm
