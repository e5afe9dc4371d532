// The input changes while a run reads it: another process truncates it (a sync
// client, a second tool, a clean-up). The run may fail, but as a failure: no
// death by a signal, no temporary file left, the old output untouched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "test_support.h"

namespace jpegnorm {

namespace {

constexpr int kSignalStatus = 128;
// Large enough that reading, parsing and writing take some milliseconds.
constexpr std::size_t kScanBytes = 48u << 20;
constexpr int kRunsPerTool = 12;

// A stream without APP1 whose scan data is most of it: the tool copies it.
Bytes largeJpeg() {
    Bytes bytes = minimalFrameHeader();
    bytes.insert(bytes.end() - 2, kScanBytes, 0x55);
    return bytes;
}

bool hasEntryOtherThan(const std::string& dir, const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename() != name) {
            return true;
        }
    }
    return false;
}

// Truncates `path` to half its size: at once when `delay` is zero and
// `watchDir` is empty, after `delay`, or as soon as something other than
// `keep` appears in `watchDir` (the run has read its input and writes).
void truncateDuringRun(const std::string& path, std::chrono::microseconds delay,
                       const std::string& watchDir, const std::string& keep,
                       const std::atomic<bool>& finished) {
    if (!watchDir.empty()) {
        while (!finished && !hasEntryOtherThan(watchDir, keep)) {
            std::this_thread::yield();
        }
    } else {
        std::this_thread::sleep_for(delay);
    }
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kScanBytes / 2)), 0);
}

struct TruncatedRun {
    ProcessResult result;
    bool watched;
};

// Runs `args` while the input is truncated, the `index`-th way of several.
TruncatedRun runWhileTruncating(const std::vector<std::string>& args, const std::string& input,
                                const std::string& watchDir, const std::string& keep, int index) {
    std::atomic<bool> finished = false;
    const bool watched = index % 2 == 0;
    std::thread truncater(truncateDuringRun, input, std::chrono::microseconds(index * 1500),
                          watched ? watchDir : std::string(), keep, std::cref(finished));
    TruncatedRun run{runProcess(args), watched};
    finished = true;
    truncater.join();
    return run;
}

TEST(InputChangeTest, NormalizingSurvivesItsInputBeingTruncated) {
    const Bytes original = largeJpeg();
    const Bytes oldOutput = {1, 2, 3};
    for (int i = 0; i < kRunsPerTool; ++i) {
        TempDir dir;
        TempDir outDir;
        writeFile(dir.file("in.jpg"), original);
        writeFile(outDir.file("out.jpg"), oldOutput);
        const TruncatedRun run =
            runWhileTruncating({toolPath("jpegnorm"), "-f", dir.file("in.jpg"), outDir.file("out.jpg")},
                               dir.file("in.jpg"), outDir.path(), "out.jpg", i);
        SCOPED_TRACE("run " + std::to_string(i) +
                     (run.watched ? " (truncated while writing)" : ""));
        EXPECT_LT(run.result.status, kSignalStatus) << run.result.err;
        // Nothing but the output in its folder: no temporary file is left.
        EXPECT_FALSE(hasEntryOtherThan(outDir.path(), "out.jpg"));
        if (run.result.status != 0) {
            EXPECT_EQ(readFile(outDir.file("out.jpg")), oldOutput);
        } else {
            // What was read is a whole stream or the truncated one; either
            // is written whole.
            const Bytes written = readFile(outDir.file("out.jpg"));
            EXPECT_TRUE(written == original || written.size() <= kScanBytes / 2)
                << written.size() << " bytes";
        }
    }
}

TEST(InputChangeTest, DescribingSurvivesItsInputBeingTruncated) {
    const Bytes original = largeJpeg();
    for (int i = 0; i < kRunsPerTool; ++i) {
        TempDir dir;
        TempDir outDir;
        writeFile(dir.file("in.jpg"), original);
        const TruncatedRun run =
            runWhileTruncating({toolPath("jpegnorm-describe"), dir.file("in.jpg"), outDir.path()},
                               dir.file("in.jpg"), outDir.path(), "", i);
        SCOPED_TRACE("run " + std::to_string(i));
        EXPECT_LT(run.result.status, kSignalStatus) << run.result.err;
        EXPECT_TRUE(run.result.status == 0 || run.result.status == 1 || run.result.status == 3)
            << run.result.status;
    }
}

}  // namespace

}  // namespace jpegnorm
