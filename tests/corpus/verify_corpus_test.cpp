// Every real camera file that normalising accepts holds the same pictures
// after it: each image (the primary, further MPF images, gain maps) decoded
// by libjpeg-turbo on both sides and compared sample by sample, and proved
// from its structure (each scan's data and decoding state).

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "jpegnorm/jpegnorm.h"
#include "test_support.h"
#include "verify/decoded_picture.h"
#include "verify/picture_comparison.h"
#include "verify/structure_proof.h"

namespace jpegnorm {
namespace {

TEST(VerifyCorpusTest, EveryAcceptedFileKeepsEveryPicture) {
    const std::vector<std::string> files = corpusFiles();
    JPEGNORM_NEED_CORPUS(files);
    if (!pictureDecoderAvailable()) {
        ASSERT_FALSE(inCi()) << "CI builds with TurboJPEG";
        GTEST_SKIP() << "built without TurboJPEG (libturbojpeg0-dev)";
    }
    std::size_t verified = 0;
    std::size_t furtherImages = 0;
    std::size_t notVerifiable = 0;
    std::size_t accepted = 0;
    for (const std::string& path : files) {
        const Bytes input = readFile(path);
        const Result result = normalize(input);
        if (!result.ok()) {
            continue;  // rejected: there is no output to verify
        }
        ++accepted;
        const PictureComparison comparison = comparePictures(input, result.output);
        if (comparison.verdict == PictureVerdict::NotVerifiable) {
            ++notVerifiable;
        }
        EXPECT_EQ(comparison.verdict, PictureVerdict::Same)
            << path << ": image " << comparison.difference.image << ", component "
            << comparison.difference.component << ", row " << comparison.difference.row
            << ", column " << comparison.difference.column << " " << comparison.difference.what
            << comparison.reason;
        if (comparison.verdict == PictureVerdict::Same) {
            ++verified;
            furtherImages += comparison.images - 1;
        }
        // The structural proof holds for every output, decodable or not,
        // over as many images.
        const StructureComparison structure = compareStructures(input, result.output);
        EXPECT_TRUE(structure.same) << path << ": image " << structure.image << ", scan "
                                    << structure.scan.value_or(0) << ": " << structure.what;
        if (comparison.verdict == PictureVerdict::Same) {
            EXPECT_EQ(structure.images, comparison.images) << path;
        }
    }
    std::printf("%zu of %zu accepted files verified (%zu further images), %zu not verifiable\n",
                verified, accepted, furtherImages, notVerifiable);
    EXPECT_GT(verified, 0u);
}

// The same through the command's batch: every file it writes says
// "verified":true, and none gets the statuses of a failed proof.
TEST(VerifyCorpusTest, TheBatchProvesEveryFileItWrites) {
    const std::vector<std::string> files = corpusFiles();
    JPEGNORM_NEED_CORPUS(files);
    if (!verifyAvailable()) {
        ASSERT_FALSE(inCi()) << "CI builds with TurboJPEG";
        GTEST_SKIP() << "built without TurboJPEG (libturbojpeg0-dev)";
    }
    for (const char* proof : {"--verify", "--verify=pixels"}) {
        SCOPED_TRACE(proof);
        TempDir out;
        // The corpus walked and mirrored, so that files of the same name in two
        // folders get outputs of their own.
        const ProcessResult run = runProcess(
            {toolPath("jpegnorm"), proof, "--json", "-q", "-r", "-o", out.path(), corpusDir()});
        EXPECT_NE(run.status, 5) << run.err;
        EXPECT_NE(run.status, 6) << run.err;
        std::istringstream lines(run.out);
        std::string line;
        std::size_t written = 0;
        std::size_t objects = 0;
        while (std::getline(lines, line)) {
            ++objects;
            if (line.find("\"status\":0,") != std::string::npos) {
                ++written;
                EXPECT_NE(line.find("\"verified\":true"), std::string::npos) << line;
            } else {
                // Rejected files: nothing was made to compare.
                EXPECT_NE(line.find("\"status\":2,"), std::string::npos) << line;
                EXPECT_NE(line.find("\"verified\":null"), std::string::npos) << line;
            }
        }
        EXPECT_GT(written, 0u);
        std::printf("%s: %zu of %zu corpus files written and verified by the batch\n", proof,
                    written, objects);
    }
}

}  // namespace
}  // namespace jpegnorm
