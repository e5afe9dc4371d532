#include <gtest/gtest.h>

#include <cstdio>

#include "app/pipeline.h"
#include "exif/exif_segment.h"
#include "io/input_buffer.h"
#include "jpeg/scanner.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

// Whether the parsed file holds Exif data (read, or kept as it stands); an
// APP1 segment of anything else (XMP) does not count.
bool hasExifData(const Bytes& file) {
    InputBuffer input;
    input.assign(file.data(), file.size());
    testing::internal::CaptureStderr();
    std::unique_ptr<Node> root = parseInput(input);
    testing::internal::GetCapturedStderr();
    if (!root) {
        return false;
    }
    for (std::size_t i = 0; i < root->childCount(); ++i) {
        const Node* child = root->childAt(i);
        if (dynamic_cast<const ExifSegment*>(child) != nullptr ||
            dynamic_cast<const UnparsedExifSegment*>(child) != nullptr) {
            return true;
        }
    }
    return false;
}

// Every corpus file runs to an exit status of its own (no crash, no sanitizer
// report); one without Exif data (with or without XMP or other APP1 segments)
// comes back as the input's bytes, those after EOI too.
TEST(CorpusScanTest, EveryFileRunsAndFilesWithoutExifDataComeBackUnchanged) {
    const std::vector<std::string> files = corpusFiles();
    JPEGNORM_NEED_CORPUS(files);
    TempDir dir;
    int ran = 0, withoutExif = 0, identical = 0;
    for (const std::string& path : files) {
        const std::string out = dir.file("out.jpg");
        std::remove(out.c_str());
        ProcessResult r = runProcess({toolPath("jpegnorm"), path, out});
        const bool clean = r.status >= 0 && r.status <= 3 &&
                           r.err.find("Sanitizer") == std::string::npos &&
                           r.err.find("runtime error") == std::string::npos;
        EXPECT_TRUE(clean) << path << ": status " << r.status << "\n" << r.err;
        ran += clean;
        const Bytes input = readFile(path);
        if (r.status != 0 || hasExifData(input)) {
            continue;
        }
        ++withoutExif;
        const Bytes output = readFile(out);
        // Up to its EOI, and the bytes after EOI with it.
        const bool same = output.size() >= 4 && output == input;
        EXPECT_TRUE(same) << path << " is not copied unchanged";
        identical += same;
    }
    std::printf("corpus runs without crash: %d of %zu; without Exif data unchanged: %d of %d\n",
                ran, files.size(), identical, withoutExif);
}

}  // namespace

}  // namespace jpegnorm
