// Hostile inputs generated here (never committed): the tool must stay within
// input size + 256 MiB of memory, take time linear in the input, and write
// nothing but its output.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace jpegnorm {

namespace {

constexpr long kMemorySlackKib = 256 * 1024;

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// An APP1 body: the Exif identifier, a big-endian TIFF header with IFD0 at
// offset 8, then `ifds` (offsets in them count from the TIFF header).
Bytes exifBody(const Bytes& ifds) {
    return ByteBuilder().text("Exif").u8(0).u8(0).text("MM").u16be(42).u32be(8).bytes(ifds);
}

// IFD0 with one BYTE entry whose values fill the rest of a 64 KiB segment
// (an even count, so that the rewritten segment fits its length field too).
Bytes app1FullOfBytes() {
    const std::uint32_t count = 65535 - 2 - 6 - 8 - 18 - 1;
    Bytes ifd = ByteBuilder().u16be(1).u16be(0x010E).u16be(1).u32be(count).u32be(8 + 18).u32be(0);
    ifd.insert(ifd.end(), count, 0x41);
    return exifBody(ifd);
}

// IFD0 whose entries all point at the same block: each entry claims the
// whole segment again.
Bytes app1OverlappingEntries() {
    const unsigned entries = 5000;
    ByteBuilder ifd;
    ifd.u16be(entries);
    for (unsigned i = 0; i < entries; ++i) {
        ifd.u16be(0x9000 + i).u16be(7).u32be(60000).u32be(8);
    }
    ifd.u32be(0);
    return exifBody(ifd);
}

// Directories that point at each other: IFD0's Exif pointer and next-IFD
// offset both lead back to IFD0.
Bytes app1Loop() {
    return exifBody(ByteBuilder().u16be(1).u16be(0x8769).u16be(4).u32be(1).u32be(8).u32be(8));
}

// As deep a chain of Exif pointers as one segment holds, each directory
// pointing at the next.
Bytes app1DeepNesting() {
    ByteBuilder ifds;
    const unsigned levels = (65535 - 16) / 18;
    for (unsigned i = 0; i < levels; ++i) {
        ifds.u16be(1).u16be(0x8769).u16be(4).u32be(1).u32be(8 + 18 * (i + 1)).u32be(0);
    }
    return exifBody(ifds);
}

// The tables, frame, scan and EOI of a small stream, without its SOI.
Bytes imageAfterSoi() {
    const Bytes image = minimalFrameHeader();
    return Bytes(image.begin() + 2, image.end());
}

// A generated input: SOI, `count` times a unit, then a small image. Written
// to the file piece by piece, so that the test process stays small and the
// child's peak memory is its own.
struct Shape {
    const char* name;
    Bytes unit;
    std::size_t count;    // at scale 1
    bool inScan = false;  // the units go inside the scan data
    // For Exif shapes: the warning that names the rule which stops them (as
    // it follows "warning: <in file>").
    const char* rule = nullptr;
};

Bytes segmentBytes(std::uint8_t marker, const Bytes& body) {
    return ByteBuilder().segment(marker, body);
}

Bytes restartRun() {
    ByteBuilder run;
    for (unsigned i = 0; i < 4096; ++i) {
        run.u8(0x22).marker(static_cast<std::uint8_t>(0xD0 + i % 8));
    }
    return run;
}

const Shape kShapes[] = {
    {"thousand APP1 full of one-byte values", segmentBytes(0xE1, app1FullOfBytes()), 1000, false,
     ": EXIF data cannot be read (more nodes than the file may still have): its APP1 "
     "segment is kept unchanged\n"},
    {"APP1 with overlapping entries", segmentBytes(0xE1, app1OverlappingEntries()), 400, false,
     ": EXIF data cannot be read (IFD0: entries claim more value bytes than the "
     "segment holds): its APP1 segment is kept unchanged\n"},
    {"directories pointing at each other", segmentBytes(0xE1, app1Loop()), 40000, false,
     ": EXIF IFD0 entry 0x8769 left out: points into the IFD0 directory already read\n"},
    {"deepest nesting a segment holds", segmentBytes(0xE1, app1DeepNesting()), 200, false,
     ": EXIF Exif entry 0x8769 left out: directories nested more than 8 deep\n"},
    {"100 MB of 0xFF bytes", Bytes(1'000'000, 0xFF), 100},
    {"100 MB of 0xFF bytes in scan data", Bytes(1'000'000, 0xFF), 100, true},
    {"empty segments", segmentBytes(0xFE, {}), 4'000'000},
    {"tiny table segments", segmentBytes(0xDB, {0x00, 0x01}), 2'000'000},
    {"raw bytes between segments", ByteBuilder().u8(0x11).segment(0xFE, {}), 2'000'000},
    {"restart markers in scan data", restartRun(), 2000, true},
};

// Writes the shape at `scale` and returns its size. Scan-data units go after
// the SOS of the small image, every other unit before its tables.
std::size_t writeShape(const Shape& shape, std::size_t scale, const std::string& path) {
    const Bytes image = imageAfterSoi();
    const bool scan = shape.inScan;
    const std::size_t beforeEoi = image.size() - 2;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::size_t size = 0;
    auto put = [&](const std::uint8_t* bytes, std::size_t n) {
        size += std::fwrite(bytes, 1, n, file);
    };
    const std::uint8_t soi[2] = {0xFF, 0xD8};
    put(soi, 2);
    if (scan) {
        put(image.data(), beforeEoi);
    }
    for (std::size_t i = 0; i < shape.count * scale; ++i) {
        put(shape.unit.data(), shape.unit.size());
    }
    if (scan) {
        put(image.data() + beforeEoi, 2);
    } else {
        put(image.data(), image.size());
    }
    std::fclose(file);
    return size;
}

ProcessResult runOn(const Shape& shape, std::size_t scale, const TempDir& dir,
                    std::size_t* size = nullptr) {
    const std::size_t written = writeShape(shape, scale, dir.file("in.jpg"));
    if (size != nullptr) {
        *size = written;
    }
    // Each run its own output: an output of another input is not replaced.
    std::filesystem::remove(dir.file("out.jpg"));
    return runProcess({toolPath("jpegnorm"), dir.file("in.jpg"), dir.file("out.jpg")});
}

TEST(ResourceBoundsTest, MemoryStaysWithinInputPlus256MiB) {
    for (const Shape& shape : kShapes) {
        TempDir dir;
        std::size_t size = 0;
        ProcessResult r = runOn(shape, 1, dir, &size);
        EXPECT_LE(r.status, 3) << shape.name << ": " << r.err.substr(0, 400);
        const long bound = static_cast<long>(size / 1024) + kMemorySlackKib;
        std::printf("%-40s input %7zu KiB, peak %7ld KiB, cpu %.2f s, status %d\n", shape.name,
                    size / 1024, r.maxRssKib, r.cpuSeconds, r.status);
        if (!sanitized()) {
            EXPECT_LT(r.maxRssKib, bound) << shape.name;
        }
        // Nothing but the output appears beside the input.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "in.jpg" || name == "out.jpg") << shape.name << " left " << name;
        }
    }
    if (sanitized()) {
        std::printf("memory bound not checked: sanitizer builds use shadow memory\n");
    }
}

// Full-size COM segments, the largest bodies a segment holds: their bodies
// are shared with the input, not copied, so a 300 MB flood costs little more
// than the input itself.
TEST(ResourceBoundsTest, SegmentFloodStaysWithinInputPlus256MiB) {
    const Shape flood = {"300 MB of full COM segments",
                         segmentBytes(0xFE, Bytes(kMaxSegmentLength - 2, 'c')),
                         300'000'000 / static_cast<std::size_t>(kMaxSegmentLength + 2)};
    TempDir dir;
    std::size_t size = 0;
    const ProcessResult r = runOn(flood, 1, dir, &size);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 400);
    const long bound = static_cast<long>(size / 1024) + kMemorySlackKib;
    std::printf("%-40s input %7zu KiB, peak %7ld KiB, cpu %.2f s\n", flood.name, size / 1024,
                r.maxRssKib, r.cpuSeconds);
    if (sanitized()) {
        std::printf("memory bound not checked: sanitizer builds use shadow memory\n");
    } else {
        EXPECT_LT(r.maxRssKib, bound);
    }
    // Without Exif data the file comes back unchanged, every segment included.
    EXPECT_EQ(std::filesystem::file_size(dir.file("out.jpg")), size);
}

// Each hostile Exif shape is read as far as its bounds allow, and stopped by
// the one rule meant for it: the line that names the rule must be there.
TEST(ResourceBoundsTest, EachHostileExifShapeIsStoppedByItsRule) {
    for (const Shape& shape : kShapes) {
        if (shape.rule == nullptr) {
            continue;
        }
        TempDir dir;
        const ProcessResult r = runOn(shape, 1, dir);
        EXPECT_EQ(r.status, 0) << shape.name << ": " << r.err.substr(0, 400);
        EXPECT_NE(r.err.find(shape.rule), std::string::npos)
            << shape.name << ": " << r.err.substr(0, 400);
    }
}

TEST(ResourceBoundsTest, TimeGrowsLinearlyWithTheInput) {
    if (sanitized()) {
        GTEST_SKIP() << "timings of sanitizer builds say nothing about the tool's";
    }
    for (const Shape& shape : kShapes) {
        TempDir dir;
        // Twice the input takes at most a little over twice the time; the
        // slack absorbs process start-up on small inputs. A busy machine can
        // stall one short run, so the best of each size is taken over more
        // rounds until the bound holds: a quadratic cost stays four times
        // over however often it is measured.
        double best[2] = {1e9, 1e9};
        const auto holds = [&] { return best[1] <= 2.5 * best[0] + 0.05; };
        for (int round = 0; round < 3 || (round < 9 && !holds()); ++round) {
            best[0] = std::min(best[0], runOn(shape, 1, dir).cpuSeconds);
            best[1] = std::min(best[1], runOn(shape, 2, dir).cpuSeconds);
        }
        std::printf("%-40s %.3f s -> %.3f s for twice the input\n", shape.name, best[0], best[1]);
        EXPECT_TRUE(holds()) << shape.name << ": " << best[0] << " s -> " << best[1] << " s";
    }
}

}  // namespace

}  // namespace jpegnorm
