// What a run tells a person about a file besides its sizes: what normalising
// left out, in the words people use and with the option that keeps it, and
// why a file was rejected, in the batch's lines and --json; the one-file
// form keeps its own texts.
#include "app/left_out.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>

#include "jpegnorm/jpegnorm.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

namespace fs = std::filesystem;

ProcessResult jpegnorm(std::vector<std::string> args) {
    args.insert(args.begin(), toolPath("jpegnorm"));
    return runProcess(args);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The camera-shaped file (a comment and an APP13 before the Exif data, IFD1
// with its thumbnail) with an XMP packet first.
Bytes withXmp() {
    const Bytes xmp = ByteBuilder().segment(
        0xE1, ByteBuilder().text("http://ns.adobe.com/xap/1.0/").u8(0).text("<x:xmpmeta/>"));
    Bytes file = cameraShapedJpeg();
    file.insert(file.begin() + 2, xmp.begin(), xmp.end());
    return file;
}

// The file with its APP13 segment taken out: no IPTC.
Bytes withoutIptc(Bytes file) {
    const Bytes photoshop = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p'};
    const auto at = std::search(file.begin(), file.end(), photoshop.begin(), photoshop.end());
    EXPECT_NE(at, file.end());
    // Back to the marker: FF ED and the length field stand before the name.
    const auto marker = at - 4;
    const std::size_t length = (std::size_t{marker[2]} << 8) | marker[3];
    file.erase(marker, marker + 2 + static_cast<std::ptrdiff_t>(length));
    return file;
}

TEST(LeftOutTest, TheLibraryNamesEachKindAndTheKindThatKeepsIt) {
    const Bytes input = withXmp();
    const Result r = normalize(std::span<const std::uint8_t>(input.data(), input.size()));
    ASSERT_TRUE(r.ok());
    std::string names;
    for (const Dropped& d : r.dropped) {
        names += d.kind + "=" + d.name + "/" + d.keptBy + " ";
    }
    EXPECT_EQ(names, "APP1=XMP/xmp COM=comment/comment APP13=IPTC/iptc IFD1=thumbnail/thumbnail ");
}

TEST(LeftOutTest, WordsForOneFileAndForABatch) {
    const auto dropped = [](std::vector<std::pair<const char*, const char*>> names) {
        std::vector<Dropped> list;
        for (const auto& [name, keptBy] : names) {
            list.push_back({"kind", 1, 10, name, keptBy, 0, {}, false});
        }
        return list;
    };
    struct Case {
        const char* name;
        std::vector<Dropped> dropped;
        std::string one;
    };
    const Case cases[] = {
        {"nothing", {}, ""},
        // Stray bytes and colour markers hold nothing anyone looks for.
        {"nothing worth naming", dropped({{"stray bytes", ""}, {"JFIF", "app"}, {"Adobe", "app"}}),
         ""},
        {"in the order people miss them",
         dropped({{"thumbnail", "thumbnail"}, {"XMP", "xmp"}, {"IPTC", "iptc"}}),
         "left out IPTC, XMP, thumbnail (--keep iptc,xmp,thumbnail)"},
        {"a kind twice is named once", dropped({{"XMP", "xmp"}, {"XMP", "xmp"}}),
         "left out XMP (--keep xmp)"},
        {"what no option keeps comes last, without one",
         dropped({{"GPS", ""}, {"application data", "app"}, {"Exif", ""}}),
         "left out other application data, GPS, second Exif segment (--keep app)"},
        {"nothing that --keep keeps", dropped({{"serial number", ""}}), "left out serial numbers"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(leftOutText(c.dropped, false), c.one) << c.name;
    }
    EXPECT_EQ(leftOutText(dropped({{"IPTC", "iptc"}}), true), "would leave out IPTC (--keep iptc)");

    LeftOutTally tally;
    EXPECT_EQ(tally.text(false), "");
    tally.add(dropped({{"thumbnail", "thumbnail"}, {"IPTC", "iptc"}, {"GPS", ""}}));
    tally.add(dropped({{"thumbnail", "thumbnail"}, {"XMP", "xmp"}, {"XMP", "xmp"}}));
    tally.add(dropped({{"thumbnail", "thumbnail"}, {"stray bytes", ""}}));
    EXPECT_EQ(tally.text(false),
              "left out IPTC (captions, keywords) from 1 file, XMP from 1, thumbnails from 3, GPS "
              "from 1; --keep iptc,xmp,thumbnail keeps them");
    LeftOutTally one;
    one.add(dropped({{"XMP", "xmp"}}));
    one.add(dropped({{"XMP", "xmp"}}));
    EXPECT_EQ(one.text(true), "would leave out XMP from 2 files; --keep xmp keeps it");
}

// The public call for doors that run batches of their own words a batch as
// the command's tally does, each list counted as many files as it is given.
TEST(LeftOutTest, TheLibraryWordsABatchAsTheCommand) {
    const auto dropped = [](std::vector<std::pair<const char*, const char*>> names) {
        std::vector<Dropped> list;
        for (const auto& [name, keptBy] : names) {
            list.push_back({"kind", 1, 10, name, keptBy, 0, {}, false});
        }
        return list;
    };
    const std::vector<Dropped> first = dropped({{"MakerNote", ""}, {"thumbnail", "thumbnail"}});
    const std::vector<Dropped> second = dropped({{"IPTC", "iptc"}, {"serial number", ""}});
    LeftOutTally tally;
    for (const auto* list : {&first, &first, &first, &second, &first}) {
        tally.add(*list);
    }
    const LeftOutSummary summary = leftOutSummary({{first, 4}, {second, 1}, {{}, 7}}, false);
    EXPECT_EQ(summary.text, tally.text(false));
    EXPECT_EQ(summary.text,
              "left out IPTC (captions, keywords) from 1 file, thumbnails from 4, MakerNotes from "
              "4, serial numbers from 1; --keep iptc,thumbnail keeps them");
    std::string counts;
    for (const LeftOutCount& c : summary.counts) {
        counts += c.name + "/" + c.keptBy + "=" + std::to_string(c.files) + " ";
    }
    EXPECT_EQ(counts,
              "IPTC (captions, keywords)/iptc=1 thumbnails/thumbnail=4 MakerNote/=4 "
              "serial number/=1 ");
    EXPECT_EQ(leftOutSummary({{second, 2}}, true).text,
              "would leave out IPTC (captions, keywords) from 2 files, serial numbers from 2; "
              "--keep iptc keeps it");
    EXPECT_TRUE(leftOutSummary({}, false).counts.empty());
}

// A small tree with IPTC, XMP and thumbnails: each file's -v line and the
// summary name what went, with the option that keeps it; --keep brings it
// back and the words go with it.
TEST(LeftOutTest, VerboseLinesAndTheSummaryOfATree) {
    TempDir dir;
    const std::string lib = dir.file("lib");
    fs::create_directories(lib);
    writeFile(lib + "/a.jpg", withXmp());
    writeFile(lib + "/b.jpg", withoutIptc(withXmp()));
    writeFile(lib + "/c.jpg", cameraShapedJpeg());
    writeFile(lib + "/d.jpg", minimalFrameHeader());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> lines;  // each in standard error
        std::vector<std::string> absent;
    };
    const std::string keepAll = "(--keep iptc,xmp,thumbnail,comment)";
    const Case cases[] = {
        {"into a directory",
         {"-v", "-r", "-o", dir.file("out1"), lib},
         {lib + "/a.jpg: " + std::to_string(withXmp().size()) + " -> ",
          " bytes; left out IPTC, XMP, thumbnail, comment " + keepAll + "\n",
          lib + "/c.jpg: " + std::to_string(cameraShapedJpeg().size()) + " -> ",
          " bytes; left out IPTC, thumbnail, comment (--keep iptc,thumbnail,comment)\n",
          " bytes; left out XMP, thumbnail, comment (--keep xmp,thumbnail,comment)\n",
          lib + "/d.jpg: " + std::to_string(minimalFrameHeader().size()) + " -> " +
              std::to_string(minimalFrameHeader().size()) + " bytes\n",
          "jpegnorm: 4 files: 4 written, 0 rejected, 0 failed; ",
          "\njpegnorm: left out IPTC (captions, keywords) from 2 files, XMP from 2, thumbnails "
          "from 3, comments from 3; --keep iptc,xmp,thumbnail,comment keeps them\n"},
         {"would change", "unchanged"}},
        {"checked",
         {"-v", "-r", "--check", lib},
         {"would change; would leave out IPTC, XMP, thumbnail, comment " + keepAll + "\n",
          "jpegnorm: 4 files: 1 unchanged, 3 would change, 0 rejected, 0 failed; ",
          "\njpegnorm: would leave out IPTC (captions, keywords) from 2 files, XMP from 2, "
          "thumbnails from 3, comments from 3; --keep iptc,xmp,thumbnail,comment keeps them\n"},
         {"written"}},
        {"kept",
         {"-v", "-r", "--keep", "IPTC,xmp", "-o", dir.file("out2"), lib},
         {" bytes; left out thumbnail, comment (--keep thumbnail,comment)\n",
          "\njpegnorm: left out thumbnails from 3 files, comments from 3; --keep "
          "thumbnail,comment keeps them\n"},
         {"IPTC", "XMP"}},
        // Off a terminal no note on how to keep them: the summary says it.
        {"off a terminal", {"-v", "-r", "-o", dir.file("out3"), lib}, {}, {"note:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = jpegnorm(c.args);
        EXPECT_EQ(r.status, c.name == std::string("checked") ? 4 : 0) << r.err;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(contains(r.err, line)) << line << "\nin:\n" << r.err;
        }
        for (const std::string& word : c.absent) {
            EXPECT_FALSE(contains(r.err, word)) << word << "\nin:\n" << r.err;
        }
    }
    // --json keeps the kinds and adds their names.
    const ProcessResult json = jpegnorm({"--json", "-o", dir.file("out4"), lib + "/a.jpg"});
    EXPECT_TRUE(contains(json.out, "\"dropped\":[{\"kind\":\"APP1\",\"name\":\"XMP\",\"count\":1,"))
        << json.out;
    EXPECT_TRUE(contains(json.out,
                         "\"left_out\":[{\"name\":\"IPTC (captions, keywords)\","
                         "\"keep\":\"iptc\",\"files\":1},"))
        << json.out;
}

// Standard input cut at each place a reader finds out: the batch and --json
// add why to the fixed code; the one-file form prints the code alone.
TEST(LeftOutTest, RejectionsSayWhyInTheBatchAndTheOneFileFormKeepsItsText) {
    const Bytes camera = cameraShapedJpeg();
    struct Case {
        const char* name;
        Bytes input;
        std::string code;    // the one-file form's lines on standard error
        std::string reason;  // what the batch adds to the first
    };
    const Bytes soi = {0xFF, 0xD8};
    const Case cases[] = {
        {"empty", {}, "SOI not found!\n", "the file is empty"},
        {"a PNG named .jpg",
         {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
         "SOI not found!\n",
         "the file is a PNG image, not a JPEG file"},
        {"an HEIC named .jpg",
         {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0},
         "SOI not found!\n",
         "the file is a HEIC image, not a JPEG file"},
        {"text",
         {'h', 'e', 'l', 'l', 'o'},
         "SOI not found!\n",
         "the file does not begin with a JPEG marker (FF D8): it is not a JPEG file"},
        // The Exif APP1 segment follows SOI.
        {"cut inside a segment", Bytes(camera.begin(), camera.begin() + 20), "error(2) - 0xFFE1\n",
         "segment APP1 runs past the end of the file: the file is cut off"},
        {"cut inside a length field", concat({soi, {0xFF, 0xE2, 0x00}}), "error(2) - 0xFFE2\n",
         "the file ends inside the length of segment APP2: the file is cut off"},
        {"a length shorter than its field", concat({soi, {0xFF, 0xE2, 0x00, 0x01, 0x00}}),
         "error(2) - 0xFFE2\n",
         "segment APP2 has a length of 1, less than its own length field: the file is damaged"},
        {"cut inside the frame header", concat({soi, {0xFF, 0xC0, 0x00, 0x11, 0x08}}),
         "SOF end error(3)\nerror(1)\n",
         "the file ends inside the frame header: the file is cut off"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file("in.jpg");
        writeFile(in, c.input);
        const ProcessResult one = jpegnorm({in, dir.file("out.jpg")});
        EXPECT_EQ(one.status, 2);
        EXPECT_EQ(one.err, c.code);
        const ProcessResult batch = jpegnorm({"-o", dir.file("out"), in});
        EXPECT_EQ(batch.status, 2);
        const std::string first = c.code.substr(0, c.code.find('\n'));
        EXPECT_EQ(batch.err.substr(0, batch.err.find('\n') + 1),
                  "jpegnorm: " + in + ": " + first + ": " + c.reason + "\n");
        const ProcessResult json = jpegnorm({"--json", "-o", dir.file("out"), in});
        EXPECT_TRUE(contains(json.out, "\"errors\":[\"" + first)) << json.out;
        EXPECT_TRUE(contains(json.out, "\"reason\":\"" + c.reason + "\"")) << json.out;
    }
}

}  // namespace

}  // namespace jpegnorm
