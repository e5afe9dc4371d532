// Files shaped as real encoders write them, through the command, judged by
// djpeg: progressive files that define Huffman tables again between scans,
// scan scripts, restart intervals, scans whose data begin with a stuffed FF,
// frames with component identifiers 0 to 2 or four components, colour
// markers, fill bytes before markers, and files cut short inside their scan
// data.

#include <gtest/gtest.h>

#include <cstdio>

#include "checkers.h"
#include "test_support.h"
#include "tiny_jpeg.h"

namespace jpegnorm {

namespace {

// ---- Fixtures --------------------------------------------------------------

// APP1 with Exif data: IFD0 with Orientation and Make, out of tag order so
// that normalising changes it.
Bytes exifApp1() {
    ByteBuilder tiff;
    tiff.text("MM").u16be(42).u32be(8);                      // TIFF header, IFD0 at 8
    tiff.u16be(2);                                           // two entries
    tiff.u16be(0x0112).u16be(3).u32be(1).u16be(1).u16be(0);  // Orientation SHORT 1
    tiff.u16be(0x010F).u16be(2).u32be(4).text("Cam").u8(0);  // Make ASCII "Cam"
    tiff.u32be(0);                                           // no IFD1
    return ByteBuilder().segment(0xE1, ByteBuilder().text("Exif").u8(0).u8(0).bytes(tiff));
}

// The file with the EXIF segment right after SOI.
Bytes withExif(const Bytes& jpeg) {
    Bytes file(jpeg.begin(), jpeg.begin() + 2);
    const Bytes app1 = exifApp1();
    file.insert(file.end(), app1.begin(), app1.end());
    file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
    return file;
}

// A w x h PPM with gradients and some texture, so that every band of
// coefficients has something to code.
Bytes texturePpm(int w, int h) {
    ByteBuilder ppm;
    ppm.text("P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n");
    std::uint32_t noise = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int grain = static_cast<int>((noise >> 16) % 48);
            ppm.u8(static_cast<unsigned>((x * 5 + grain) % 256));
            ppm.u8(static_cast<unsigned>((y * 7 + grain / 2) % 256));
            ppm.u8(static_cast<unsigned>((x * y + grain) % 256));
        }
    }
    return ppm;
}

// A black w x h image, grey or in colour: at quality 100 cjpeg's first
// scan byte is a stuffed FF (FF 00).
Bytes blackPnm(int w, int h, bool colour) {
    ByteBuilder pnm;
    pnm.text(std::string(colour ? "P6" : "P5") + "\n" + std::to_string(w) + " " +
             std::to_string(h) + "\n255\n");
    pnm.fill(static_cast<std::size_t>(w * h * (colour ? 3 : 1)), 0);
    return pnm;
}

// Runs one of libjpeg-turbo's tools on `input` (written to a file) with the
// arguments; returns its standard output, which must not be empty.
Bytes runTool(const std::string& tool, const std::vector<std::string>& args, const Bytes& input,
              const TempDir& dir) {
    const std::string in = dir.file("tool-input");
    writeFile(in, input);
    std::vector<std::string> argv = {checkerPath(tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(in);
    const ProcessResult result = runProcess(argv);
    EXPECT_EQ(result.status, 0) << tool << ": " << result.err;
    EXPECT_FALSE(result.out.empty()) << tool;
    return Bytes(result.out.begin(), result.out.end());
}

struct Outcome {
    int status = -1;
    std::string err;
    bool wrote = false;
    Bytes output;
};

Outcome normalise(const Bytes& file, const TempDir& dir) {
    const std::string in = dir.file("in.jpg"), out = dir.file("out.jpg");
    writeFile(in, file);
    std::remove(out.c_str());
    const ProcessResult result = runProcess({toolPath("jpegnorm"), in, out});
    Outcome run{result.status, result.err, fileExists(out), {}};
    if (run.wrote) {
        run.output = readFile(out);
    }
    return run;
}

Decoded decode(const Bytes& file, const TempDir& dir, const std::string& name) {
    const std::string path = dir.file(name);
    writeFile(path, file);
    return decodeWithDjpeg(path).value_or(Decoded{});
}

// Skips without the checkers outside CI and fails without them in CI.
#define REQUIRE_CHECKERS(...)                                                             \
    for (const char* checker : {__VA_ARGS__}) {                                           \
        if (checkerPath(checker).empty()) {                                               \
            if (inCi()) {                                                                 \
                FAIL() << checker << " is missing";                                       \
            }                                                                             \
            GTEST_SKIP() << checker << " is missing: pixels of encoder shapes unchecked"; \
        }                                                                                 \
    }

// The marker codes of the top-level segments, scan data passed over.
std::vector<std::uint8_t> markersOf(const Bytes& file) {
    std::vector<std::uint8_t> markers;
    bool inScan = false;
    for (std::size_t i = 2; i + 1 < file.size();) {
        const std::uint8_t code = file[i + 1];
        // Fill bytes (FF FF) precede a marker anywhere (T.81 B.1.1.2).
        if (file[i] != 0xFF || code == 0xFF ||
            (inScan && (code == 0x00 || (code & 0xF8) == 0xD0))) {
            i += file[i] == 0xFF && code != 0xFF ? 2u : 1u;
            continue;
        }
        markers.push_back(code);
        if (code == 0xD9 || i + 3 >= file.size()) {
            break;
        }
        inScan = code == 0xDA;
        i += 2 + static_cast<std::size_t>(file[i + 2] << 8 | file[i + 3]);
    }
    return markers;
}

int countOf(const std::vector<std::uint8_t>& markers, std::uint8_t code) {
    return static_cast<int>(std::count(markers.begin(), markers.end(), code));
}

// ---- The progressive file whose tables change between scans ---------------

// AC tables that all code EOB, each with another code: a scan decoded with
// the wrong one reads other symbols and other pixels. (libjpeg refuses a
// table whose codes use up every code of their length, T.81 C.)
tiny::HuffmanTable acTable(std::uint8_t th, int version) {
    switch (version) {
        case 1:
            return {1, th, {{0x00, 1}, {0x01, 3}, {0x11, 3}}};  // EOB "0"
        case 2:
            return {1, th, {{0x01, 1}, {0x00, 2}, {0x11, 3}}};  // EOB "10"
        default:
            return {1, th, {{0x11, 1}, {0x01, 2}, {0x00, 3}}};  // EOB "110"
    }
}

// Categories 0 to 11 in codes of 4 bits, in two orders.
tiny::HuffmanTable dcTable(std::uint8_t th) {
    tiny::HuffmanTable table{0, th, {}};
    for (int category = 0; category < 12; ++category) {
        const int symbol = th == 0 ? category : 11 - category;
        table.codes.push_back({static_cast<std::uint8_t>(symbol), 4});
    }
    return table;
}

tiny::Image colourImage(std::initializer_list<std::uint8_t> ids) {
    tiny::Image image;
    image.width = 16;
    image.height = 16;
    int seed = 0;
    for (std::uint8_t id : ids) {
        tiny::Component component{id, {}};
        for (std::size_t b = 0; b < image.blocks(); ++b) {
            component.dc.push_back(((seed++ * 97) % 600) - 300);
        }
        image.components.push_back(component);
    }
    return image;
}

tiny::Scan acScan(std::size_t component, std::uint8_t ta, std::uint8_t ss, std::uint8_t se,
                  std::uint8_t ah, std::uint8_t al) {
    return {{component}, {0}, {ta}, ss, se, ah, al};
}

// The shape of progressive files from a .NET encoder and a photo editor:
// DC0, DC1, scan, AC0, scan, AC1, scan, AC1, scan, AC0, scan, AC0, scan, DC
// refinement scan, AC1, scan, scan.
std::vector<tiny::Step> redefiningScript() {
    using tiny::dht;
    using tiny::scan;
    const tiny::Scan dcFirst{{0, 1, 2}, {0, 1, 1}, {0, 0, 0}, 0, 0, 0, 1};
    const tiny::Scan dcRefine{{0, 1, 2}, {0, 1, 1}, {0, 0, 0}, 0, 0, 1, 0};
    return {
        dht({dcTable(0)}),
        dht({dcTable(1)}),
        scan(dcFirst),
        dht({acTable(0, 1)}),
        scan(acScan(0, 0, 1, 5, 0, 1)),
        dht({acTable(1, 1)}),
        scan(acScan(1, 1, 1, 63, 0, 1)),
        dht({acTable(1, 2)}),
        scan(acScan(2, 1, 1, 63, 0, 1)),
        dht({acTable(0, 2)}),
        scan(acScan(0, 0, 6, 63, 0, 1)),
        dht({acTable(0, 3)}),
        scan(acScan(0, 0, 1, 63, 1, 0)),
        scan(dcRefine),
        dht({acTable(1, 3)}),
        scan(acScan(1, 1, 1, 63, 1, 0)),
        scan(acScan(2, 1, 1, 63, 1, 0)),
    };
}

Bytes redefiningProgressive() {
    return tiny::encode(colourImage({1, 2, 3}), 0xC2, redefiningScript());
}

// The same file with every DHT body moved into the first: what a merge that
// ignores redefinitions writes. The scans keep the data coded with the
// tables of their time; one DHT that defines a table several times leaves
// the last definition in force (T.81 B.2.4.2).
Bytes mergedRegardless() {
    const tiny::Image image = colourImage({1, 2, 3});
    std::vector<tiny::HuffmanTable> all;
    for (const tiny::Step& step : redefiningScript()) {
        all.insert(all.end(), step.tables.begin(), step.tables.end());
    }
    const Bytes file = tiny::encode(image, 0xC2, redefiningScript());
    ByteBuilder out;
    out.marker(0xD8).segment(0xDB, ByteBuilder().u8(0x00).fill(64, 1));
    out.segment(0xC2, tiny::frameBody(image));
    out.segment(0xC4, tiny::dhtBody(all));
    // Everything from the first SOS on but the DHT segments (FF C4 cannot
    // occur inside entropy-coded data).
    bool copying = false;
    for (std::size_t i = 2; i < file.size();) {
        if (i + 3 < file.size() && file[i] == 0xFF && file[i + 1] == 0xC4) {
            i += 2 + static_cast<std::size_t>(file[i + 2] << 8 | file[i + 3]);
            continue;
        }
        copying = copying || (i + 1 < file.size() && file[i] == 0xFF && file[i + 1] == 0xDA);
        if (copying) {
            out.u8(file[i]);
        }
        ++i;
    }
    return out;
}

// ---- Tests -----------------------------------------------------------------

struct Shape {
    std::string name;
    Bytes file;  // with an EXIF segment: normalising changes it
};

std::vector<Shape> encoderShapes(const TempDir& dir) {
    const Bytes texture = runTool("cjpeg", {}, texturePpm(64, 48), dir);
    const Bytes grey = runTool("cjpeg", {"-grayscale"}, texturePpm(40, 24), dir);
    // A scan script that codes components separately, so that jpegtran
    // writes new Huffman tables into the same destinations between scans.
    const std::string script = dir.file("scans.txt");
    writeFile(script, ByteBuilder().text("0: 0-0, 0, 1; 1: 0-0, 0, 1; 2: 0-0, 0, 0;\n"
                                         "0: 1-5, 0, 2; 2: 1-63, 0, 1; 1: 1-63, 0, 0;\n"
                                         "0: 6-63, 0, 2; 0: 1-63, 2, 1; 0: 0-0, 1, 0;\n"
                                         "0: 1-63, 1, 0; 1: 0-0, 1, 0;\n"));
    std::vector<Shape> shapes = {
        {"hand-encoded progressive, tables redefined between scans",
         withExif(redefiningProgressive())},
        {"jpegtran -progressive", withExif(runTool("jpegtran", {"-progressive"}, texture, dir))},
        {"jpegtran -scans with components apart",
         withExif(runTool("jpegtran", {"-scans", script}, texture, dir))},
        {"jpegtran -progressive, grey", withExif(runTool("jpegtran", {"-progressive"}, grey, dir))},
        {"cjpeg -progressive -restart 1",
         withExif(runTool("cjpeg", {"-progressive", "-restart", "1"}, texturePpm(48, 32), dir))},
        {"cjpeg -optimize -restart 2",
         withExif(runTool("cjpeg", {"-optimize", "-restart", "2"}, texturePpm(48, 32), dir))},
    };
    // Scans that begin with FF 00, baseline and progressive.
    for (bool colour : {false, true}) {
        const Bytes black = runTool("cjpeg", {"-quality", "100"}, blackPnm(16, 16, colour), dir);
        const std::string kind = colour ? "colour" : "grey";
        shapes.push_back(
            {"cjpeg -quality 100 black, " + kind + ", first scan byte FF 00", withExif(black)});
        shapes.push_back({"jpegtran -progressive of it, " + kind,
                          withExif(runTool("jpegtran", {"-progressive"}, black, dir))});
    }
    // Frames and colour markers: the markers stand before APP1, where
    // normalising drops them unless colours depend on them.
    const Bytes jfif = ByteBuilder().segment(
        0xE0, ByteBuilder().text("JFIF").u8(0).u16be(0x0102).u8(0).u16be(1).u16be(1).u16be(0));
    auto adobe = [](std::uint8_t transform) {
        return ByteBuilder()
            .segment(0xEE, ByteBuilder().text("Adobe").u16be(100).u16be(0).u16be(0).u8(transform))
            .build();
    };
    // One interleaved sequential scan (SOF0, SOF1), or a DC scan and one AC
    // scan per component (SOF2, up to four components).
    auto encoded = [](std::uint8_t sof, std::initializer_list<std::uint8_t> ids,
                      const Bytes& prefix) {
        std::vector<tiny::Step> steps = {tiny::dht({dcTable(0), acTable(0, 2)})};
        tiny::Scan all;
        for (std::size_t k = 0; k < ids.size(); ++k) {
            all.components.push_back(k);
            all.td.push_back(0);
            all.ta.push_back(0);
        }
        if (sof == 0xC2) {
            all.se = 0;
            steps.push_back(tiny::scan(all));
            for (std::size_t k = 0; k < ids.size(); ++k) {
                steps.push_back(tiny::scan(acScan(k, 0, 1, 63, 0, 0)));
            }
        } else {
            steps.push_back(tiny::scan(all));
        }
        return tiny::encode(colourImage(ids), sof, steps, prefix);
    };
    struct FrameShape {
        const char* name;
        std::uint8_t sof;
        std::initializer_list<std::uint8_t> ids;
        Bytes prefix;
    };
    const FrameShape frames[] = {
        {"baseline, identifiers 0, 1, 2 with JFIF", 0xC0, {0, 1, 2}, jfif},
        {"baseline, identifiers 0, 1, 2 without markers", 0xC0, {0, 1, 2}, {}},
        {"baseline, identifiers 0, 1, 2 with Adobe transform 0", 0xC0, {0, 1, 2}, adobe(0)},
        {"baseline, identifiers 0, 1, 2 with Adobe transform 1", 0xC0, {0, 1, 2}, adobe(1)},
        {"extended, identifiers 0, 1, 2 with Adobe transform 0", 0xC1, {0, 1, 2}, adobe(0)},
        {"baseline, identifiers 'R', 'G', 'B' with JFIF", 0xC0, {'R', 'G', 'B'}, jfif},
        {"baseline, identifiers 1, 2, 3 with JFIF", 0xC0, {1, 2, 3}, jfif},
        {"baseline, CMYK, Adobe transform 0", 0xC0, {1, 2, 3, 4}, adobe(0)},
        {"baseline, YCCK, Adobe transform 2", 0xC0, {1, 2, 3, 4}, adobe(2)},
        {"baseline, four components without Adobe", 0xC0, {1, 2, 3, 4}, {}},
        {"baseline, four components with JFIF only", 0xC0, {1, 2, 3, 4}, jfif},
        {"baseline, four components, identifiers 0 to 3, JFIF and Adobe 2",
         0xC0,
         {0, 1, 2, 3},
         ByteBuilder().bytes(jfif).bytes(adobe(2))},
        {"baseline, 'C', 'M', 'Y', 'K', Adobe transform 0", 0xC0, {'C', 'M', 'Y', 'K'}, adobe(0)},
        {"progressive, YCCK, Adobe transform 2", 0xC2, {1, 2, 3, 4}, adobe(2)},
        // T.81 B.2.2 forbids a repeated Ci; decoders match the scan's
        // components to the frame's in order and decode the file.
        {"baseline, identifier 1 three times", 0xC0, {1, 1, 1}, {}},
        {"progressive, identifiers 2, 2, 3", 0xC2, {2, 2, 3}, jfif},
    };
    for (const FrameShape& frame : frames) {
        shapes.push_back({frame.name, withExif(encoded(frame.sof, frame.ids, frame.prefix))});
    }
    return shapes;
}

TEST(EncoderShapesTest, EveryShapeIsNormalisedAndDecodesToTheSamePixels) {
    REQUIRE_CHECKERS("djpeg", "cjpeg", "jpegtran");
    TempDir dir;
    const std::vector<Shape> shapes = encoderShapes(dir);
    int accepted = 0, identical = 0;
    for (const Shape& shape : shapes) {
        const Decoded before = decode(shape.file, dir, "before.jpg");
        ASSERT_EQ(before.status, 0) << shape.name << ": the fixture does not decode cleanly\n"
                                    << before.warnings;
        const Outcome run = normalise(shape.file, dir);
        const std::vector<std::uint8_t> markers = markersOf(run.output);
        if (run.status != 0 || markers.empty()) {
            ADD_FAILURE() << shape.name << ": rejected, status " << run.status << ": " << run.err;
            continue;
        }
        ++accepted;
        EXPECT_EQ(markers.front(), 0xE1) << shape.name << ": not normalised";
        const Decoded after = decode(run.output, dir, "after.jpg");
        EXPECT_EQ(after.status, 0) << shape.name << ": " << after.warnings;
        EXPECT_TRUE(after.pixels == before.pixels) << shape.name << ": pixels differ";
        identical += after.status == 0 && after.pixels == before.pixels;
        // A second run changes nothing.
        EXPECT_EQ(normalise(run.output, dir).output, run.output) << shape.name;
    }
    std::printf("encoder shapes: accepted %d of %zu, pixels identical %d\n", accepted,
                shapes.size(), identical);
}

// The redefinitions stay where they stand. DC1 joins the first DHT, and so
// do the first AC0 and AC1, which only the DC scan comes before. Merging regardless of
// redefinitions gives other pixels: the fixture shows the fault it guards against.
TEST(EncoderShapesTest, TablesRedefinedBetweenScansStayWhereTheyStand) {
    REQUIRE_CHECKERS("djpeg");
    TempDir dir;
    const Bytes file = withExif(redefiningProgressive());
    const Outcome run = normalise(file, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(countOf(markersOf(file), 0xC4), 8);
    EXPECT_EQ(countOf(markersOf(run.output), 0xC4), 5);
    const Decoded before = decode(file, dir, "before.jpg");
    const Decoded wrong = decode(mergedRegardless(), dir, "wrong.jpg");
    ASSERT_EQ(before.status, 0) << before.warnings;
    EXPECT_FALSE(wrong.status == 0 && wrong.pixels == before.pixels)
        << "merging every DHT into the first should change this image";
}

// FF 00 is never a marker: a file whose first scan byte is a stuffed FF
// comes back byte for byte when it has no EXIF data, and with its scan data
// unchanged when it has.
TEST(EncoderShapesTest, ScanDataBeginningWithAStuffedFfComesBackAsRead) {
    REQUIRE_CHECKERS("cjpeg");
    TempDir dir;
    for (bool colour : {false, true}) {
        const Bytes black = runTool("cjpeg", {"-quality", "100"}, blackPnm(16, 16, colour), dir);
        // The fixture is what the test is about: SOS, then FF 00.
        const Bytes sosThenStuffed = {0xFF, 0xDA};
        auto sos =
            std::search(black.begin(), black.end(), sosThenStuffed.begin(), sosThenStuffed.end());
        ASSERT_NE(sos, black.end());
        const std::size_t data = static_cast<std::size_t>(sos - black.begin()) + 2 +
                                 static_cast<std::size_t>(sos[2] << 8 | sos[3]);
        ASSERT_EQ(black[data], 0xFF);
        ASSERT_EQ(black[data + 1], 0x00);

        const Outcome plain = normalise(black, dir);
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(plain.output, black);

        const Outcome exif = normalise(withExif(black), dir);
        ASSERT_EQ(exif.status, 0) << exif.err;
        const Bytes scan(black.begin() + static_cast<std::ptrdiff_t>(data), black.end());
        ASSERT_GE(exif.output.size(), scan.size());
        EXPECT_TRUE(std::equal(scan.begin(), scan.end(),
                               exif.output.end() - static_cast<std::ptrdiff_t>(scan.size())));
    }
}

// A file cut inside its scan data keeps what it has: the output ends where
// the input ended, without an EOI made up, and decodes (with djpeg's
// warning that it ends early) to the input's pixels.
TEST(EncoderShapesTest, FileCutInsideItsScanDataKeepsIt) {
    REQUIRE_CHECKERS("djpeg", "cjpeg", "jpegtran");
    TempDir dir;
    const Bytes baseline = withExif(runTool("cjpeg", {}, texturePpm(64, 64), dir));
    const Bytes progressive =
        withExif(runTool("cjpeg", {"-progressive", "-restart", "1"}, texturePpm(64, 64), dir));
    // Where the data of the last scan begin and end.
    auto lastScanData = [](const Bytes& file) {
        const Bytes sos = {0xFF, 0xDA};
        auto at = std::find_end(file.begin(), file.end(), sos.begin(), sos.end());
        const std::size_t start = static_cast<std::size_t>(at - file.begin()) + 2 +
                                  static_cast<std::size_t>(at[2] << 8 | at[3]);
        return std::make_pair(start, file.size() - 2);
    };
    struct Case {
        std::string name;
        Bytes cut;
    };
    std::vector<Case> cases;
    for (std::size_t quarter : {2u, 3u}) {
        const auto [start, end] = lastScanData(baseline);
        cases.push_back(
            {"baseline cut at " + std::to_string(quarter) + "/4 of its scan data",
             Bytes(baseline.begin(), baseline.begin() + static_cast<std::ptrdiff_t>(
                                                            start + (end - start) * quarter / 4))});
    }
    {
        const auto [start, end] = lastScanData(progressive);
        cases.push_back(
            {"progressive cut inside its last scan",
             Bytes(progressive.begin(),
                   progressive.begin() + static_cast<std::ptrdiff_t>((start + end) / 2))});
    }
    for (const Case& c : cases) {
        const Decoded before = decode(c.cut, dir, "before.jpg");
        ASSERT_TRUE(decodesCutShort(before)) << c.name << ": " << before.warnings;
        const Outcome run = normalise(c.cut, dir);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        const std::ptrdiff_t tail = 16;
        ASSERT_GE(run.output.size(), static_cast<std::size_t>(tail)) << c.name;
        EXPECT_TRUE(std::equal(c.cut.end() - tail, c.cut.end(), run.output.end() - tail))
            << c.name << ": the output does not end where the input ended";
        const Decoded after = decode(run.output, dir, "after.jpg");
        EXPECT_TRUE(decodesCutShort(after)) << c.name << ": " << after.warnings;
        EXPECT_TRUE(after.pixels == before.pixels) << c.name << ": pixels differ";
    }
}

// A cut inside any other segment is rejected as before: status 2, the
// scanner's message, nothing written.
TEST(EncoderShapesTest, FileCutInsideASegmentIsRejected) {
    REQUIRE_CHECKERS("cjpeg");
    TempDir dir;
    const Bytes whole = withExif(runTool("cjpeg", {}, texturePpm(16, 16), dir));
    auto cutInside = [&](std::uint8_t code, int nth) {
        int seen = 0;
        for (std::size_t i = 2; i + 4 < whole.size(); ++i) {
            if (whole[i] == 0xFF && whole[i + 1] == code && ++seen == nth) {
                return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(i + 6));
            }
        }
        ADD_FAILURE() << "no segment " << int(code);
        return Bytes{};
    };
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    const Case cases[] = {
        {"inside a DQT before the frame", cutInside(0xDB, 1), "error(2) - 0xFFDB\n"},
        {"inside a DHT after the frame", cutInside(0xC4, 2), "error(4)\nerror(1)\n"},
        {"inside the SOS header", cutInside(0xDA, 1), "error(4)\nerror(1)\n"},
    };
    for (const Case& c : cases) {
        const Outcome run = normalise(c.file, dir);
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.err, c.message) << c.name;
        EXPECT_FALSE(run.wrote) << c.name;
    }
}

// T.81 B.1.1.2: any marker may be preceded by fill bytes 0xFF, which djpeg
// passes over. Such files are accepted and keep their pixels; without EXIF
// data they come back byte for byte, with it the fill bytes stay before the
// marker they precede (those before APP1 go, as stray bytes before it do).
TEST(EncoderShapesTest, FillBytesBeforeMarkersKeepTheImage) {
    REQUIRE_CHECKERS("djpeg", "cjpeg");
    TempDir dir;
    const Bytes plain = runTool("cjpeg", {}, texturePpm(32, 24), dir);
    const Bytes exif = withExif(plain);
    constexpr std::size_t kFill = 3;
    // The file with kFill fill bytes before the nth marker `code` outside
    // scan data (EOI: the last two bytes). Empty when there is none.
    auto filled = [](const Bytes& file, std::uint8_t code, int nth) {
        std::size_t at = 0;
        if (code == 0xD9) {
            at = file.size() - 2;
        } else {
            int seen = 0;
            for (std::size_t i = 2; i + 1 < file.size() && at == 0; ++i) {
                if (file[i] == 0xFF && file[i + 1] == code && ++seen == nth) {
                    at = i;
                }
            }
        }
        Bytes out = file;
        if (at == 0) {
            return Bytes{};
        }
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), kFill, 0xFF);
        return out;
    };
    struct Case {
        const char* name;
        std::uint8_t code;
        int nth;
        bool keptInOutput;  // the fill bytes stand before the marker in the output
    };
    const Case cases[] = {
        {"before DQT", 0xDB, 1, true},
        {"before SOF0", 0xC0, 1, true},
        {"before DHT after the frame", 0xC4, 1, true},
        {"before a DHT merged away", 0xC4, 2, false},
        {"before SOS", 0xDA, 1, true},
        {"before EOI", 0xD9, 1, true},
        {"before APP1", 0xE1, 1, false},
    };
    const Decoded reference = decode(plain, dir, "reference.jpg");
    ASSERT_EQ(reference.status, 0) << reference.warnings;
    int files = 0, accepted = 0, identical = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes withFill = filled(exif, c.code, c.nth);
        ASSERT_FALSE(withFill.empty());
        Bytes marker(kFill + 1, 0xFF);
        marker.push_back(c.code);
        std::vector<Bytes> inputs = {withFill};
        // Without EXIF data the file is left as it is, fill bytes and all.
        if (c.code != 0xE1) {
            const Bytes plainWithFill = filled(plain, c.code, c.nth);
            inputs.push_back(plainWithFill);
            const Outcome untouched = normalise(plainWithFill, dir);
            EXPECT_EQ(untouched.status, 0) << untouched.err;
            EXPECT_EQ(untouched.output, plainWithFill);
        }
        for (const Bytes& input : inputs) {
            ++files;
            const Decoded before = decode(input, dir, "before.jpg");
            ASSERT_EQ(before.status, 0) << "djpeg does not pass over the fill bytes\n"
                                        << before.warnings;
            EXPECT_TRUE(before.pixels == reference.pixels);
            const Outcome run = normalise(input, dir);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            ++accepted;
            const Decoded after = decode(run.output, dir, "after.jpg");
            EXPECT_EQ(after.status, 0) << after.warnings;
            EXPECT_TRUE(after.pixels == before.pixels) << "pixels differ";
            identical += after.status == 0 && after.pixels == before.pixels;
            EXPECT_EQ(normalise(run.output, dir).output, run.output) << "a second run changes it";
        }
        const Outcome run = normalise(withFill, dir);
        const bool kept = std::search(run.output.begin(), run.output.end(), marker.begin(),
                                      marker.end()) != run.output.end();
        EXPECT_EQ(kept, c.keptInOutput);
        EXPECT_EQ(markersOf(run.output).front(), 0xE1) << "not normalised";
    }
    std::printf("fill bytes before markers: %d files, accepted %d, pixels identical %d\n", files,
                accepted, identical);
}

}  // namespace

}  // namespace jpegnorm
