/*
 * Checks decodePicture and comparePictures on JPEG files made on the spot. The table from
 * allShapes drives two of the tests: one compares the decoded layout, or the refusal, with what
 * each row expects, the other compares files as pictures, before and after a rewrite and after a
 * changed scan byte. The remaining test holds the decoded grey samples against djpeg's output.
 * Fixtures travel as optionals, empty when they could not be made, and the tests assert on them
 * before use.
 */
#include "verify/decoded_picture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "checkers.h"
#include "picture_shapes.h"
#include "test_support.h"
#include "verify/picture_comparison.h"

namespace jpegnorm {
namespace {

// With 16 x 16 MCUs the coded area is 64 x 48, so a mix-up of picture size and padded plane size
// shows.
constexpr int kWidth = 63;  // neither dimension a multiple of a block or an MCU
constexpr int kHeight = 47;

// The shapes encoders make, as cjpeg, jpegtran and TurboJPEG make them.
struct Shape {
    const char* name;
    // A function, so that a fixture is made when a test reaches its row; an empty result means
    // that it could not be made.
    std::function<std::optional<Bytes>()> make;
    bool decodes;
    std::size_t planes;    // with `decodes`
    std::size_t channels;  // samples per position on each plane
};

std::optional<Bytes> made(std::vector<std::string> options, bool grey = false) {
    return shapes::cjpeg(kWidth, kHeight, options, grey);
}

// The baseline file with its frame marker replaced: the same body read as
// another process (T.81 table B.1).
std::optional<Bytes> withFrameMarker(std::uint8_t code) {
    // An empty result passes through: the loop condition tests `file` first, and the caller gets
    // the empty optional back.
    std::optional<Bytes> file = made({});
    for (std::size_t i = 0; file && i + 1 < file->size(); ++i) {
        if ((*file)[i] == 0xFF && (*file)[i + 1] == 0xC0) {
            (*file)[i + 1] = code;
            // Stops at the first match, so later FF C0 pairs stay as they are.
            break;
        }
    }
    return file;
}

// The baseline file with P, the sample precision, set to 12 (T.81 B.2.2).
std::optional<Bytes> twelveBit() {
    // Starts from SOF1 because baseline SOF0 allows 8-bit samples only, while extended sequential
    // frames may have 12.
    std::optional<Bytes> file = withFrameMarker(0xC1);
    for (std::size_t i = 0; file && i + 4 < file->size(); ++i) {
        if ((*file)[i] == 0xFF && (*file)[i + 1] == 0xC1) {
            (*file)[i + 4] = 12;
            break;
        }
    }
    return file;
}

// Three planes of one channel mean that the components are decoded separately, each at its own
// sampling. One plane of 3 or 4 channels means interleaved samples, expected for four-component
// files and for the sampling that has no TurboJPEG name. Rows that do not decode carry 0, 0, which
// no test reads.
std::vector<Shape> allShapes() {
    return {
        {"baseline 4:2:0", [] { return made({"-sample", "2x2"}); }, true, 3, 1},
        {"baseline 4:4:4", [] { return made({"-sample", "1x1"}); }, true, 3, 1},
        {"baseline 4:2:2", [] { return made({"-sample", "2x1"}); }, true, 3, 1},
        {"grey", [] { return made({}, true); }, true, 1, 1},
        {"RGB as coded", [] { return made({"-rgb"}); }, true, 3, 1},
        {"progressive", [] { return made({"-progressive"}); }, true, 3, 1},
        {"arithmetic-coded", [] { return made({"-arithmetic"}); }, true, 3, 1},
        {"progressive and arithmetic-coded", [] { return made({"-progressive", "-arithmetic"}); },
         true, 3, 1},
        {"restart intervals", [] { return made({"-restart", "1B"}); }, true, 3, 1},
        {"extended sequential (SOF1)", [] { return withFrameMarker(0xC1); }, true, 3, 1},
        {"a sampling TurboJPEG names none", [] { return made({"-sample", "1x1,2x1,1x2"}); }, true, 1,
         3},
        {"CMYK", [] { return shapes::fourComponents(kWidth, kHeight, true); }, true, 1, 4},
        {"YCCK", [] { return shapes::fourComponents(kWidth, kHeight, false); }, true, 1, 4},
        {"cut short in its scan data",
         [] {
             std::optional<Bytes> file = made({});
             if (file) {
                 // Half the file still holds the headers and the start of the scan, and the row
                 // expects such a file to decode into its usual three planes.
                 file->resize(file->size() / 2);
             }
             return file;
         },
         true, 3, 1},
        {"12-bit", twelveBit, false, 0, 0},
        {"lossless (SOF3)", [] { return withFrameMarker(0xC3); }, false, 0, 0},
        {"hierarchical (SOF5)", [] { return withFrameMarker(0xC5); }, false, 0, 0},
        {"not a JPEG stream", [] { return std::optional<Bytes>(Bytes{0x89, 'P', 'N', 'G'}); }, false,
         0, 0},
    };
}

void requireTools() {
    if (!inCi() && (!pictureDecoderAvailable() || checkerPath("cjpeg").empty())) {
        GTEST_SKIP() << "needs TurboJPEG (libturbojpeg0-dev) and cjpeg (libjpeg-turbo-progs)";
    }
    ASSERT_TRUE(pictureDecoderAvailable()) << "CI builds with TurboJPEG";
}

TEST(DecodedPictureTest, DecodesEachShapeInItsOwnLayoutOrSaysWhyNot) {
    requireTools();
    for (const Shape& shape : allShapes()) {
        const std::optional<Bytes> file = shape.make();
        ASSERT_TRUE(file) << shape.name << ": the fixture cannot be made";
        const DecodeResult result = decodePicture(*file);
        EXPECT_EQ(result.decoded, shape.decodes) << shape.name << ": " << result.reason;
        if (!shape.decodes) {
            // A refusal has to come with a reason.
            EXPECT_NE(result.reason, "") << shape.name;
            continue;
        }
        // The mismatch is already recorded above; without a decoded picture the layout checks
        // would have nothing to look at.
        if (!result.decoded) {
            continue;
        }
        const DecodedPicture& picture = result.picture;
        EXPECT_EQ(picture.width, kWidth) << shape.name;
        EXPECT_EQ(picture.height, kHeight) << shape.name;
        // Fatal on a mismatch, because planes[0] is indexed below.
        ASSERT_EQ(picture.planes.size(), shape.planes) << shape.name;
        for (const DecodedPicture::Plane& plane : picture.planes) {
            EXPECT_EQ(plane.channels, shape.channels) << shape.name;
        }
        // The first plane covers the frame, padded to whole MCUs at most.
        EXPECT_GE(picture.planes[0].width, static_cast<std::size_t>(kWidth)) << shape.name;
        // An MCU is at most 16 samples wide in these shapes, so padding adds at most 15: a width
        // of 63 becomes 64, a height of 47 becomes 48.
        EXPECT_LT(picture.planes[0].width, static_cast<std::size_t>(kWidth + 16)) << shape.name;
        EXPECT_GE(picture.planes[0].height, static_cast<std::size_t>(kHeight)) << shape.name;
        EXPECT_LT(picture.planes[0].height, static_cast<std::size_t>(kHeight + 16)) << shape.name;
    }
}

TEST(DecodedPictureTest, AGreyPlaneIsWhatDjpegDecodes) {
    requireTools();
    const std::optional<Bytes> file = made({}, true);
    ASSERT_TRUE(file);
    TempDir dir;
    writeFile(dir.file("grey.jpg"), *file);
    const std::optional<std::string> pgm = decodePixels(dir.file("grey.jpg"));
    ASSERT_TRUE(pgm) << "djpeg cannot decode the fixture";
    // The header is "P5\n63 47\n255\n", 13 bytes, and the samples follow at one byte each. Row 1
    // therefore starts at 13 + 63 = 76.
    const std::string header = "P5\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    ASSERT_EQ(pgm->substr(0, header.size()), header);

    const DecodeResult result = decodePicture(*file);
    ASSERT_TRUE(result.decoded) << result.reason;
    const DecodedPicture::Plane& plane = result.picture.planes.at(0);
    for (std::size_t row = 0; row < static_cast<std::size_t>(kHeight); ++row) {
        const std::string expected = pgm->substr(header.size() + row * kWidth, kWidth);
        // Rows in the plane lie plane.width apart, which may include padding, while PGM rows are
        // packed. Stepping by plane.width and taking kWidth samples leaves the padding out of the
        // comparison.
        const std::string got(reinterpret_cast<const char*>(plane.samples.get()) + row * plane.width,
                              static_cast<std::size_t>(kWidth));
        ASSERT_EQ(got, expected) << "row " << row;
    }
}

// One byte of the first scan's entropy-coded data changed, in the middle of
// the data so that it is not a marker's and does not make one.
Bytes withScanByteChanged(Bytes file) {
    std::size_t at = shapes::firstScanByte(file) + 16;
    // Flipping the lowest bit would turn FE into FF and a stuffed FF 00 into the marker FF 01, so
    // FF, FE and any byte after an FF are passed over. When no byte qualifies before the end, the
    // file comes back unchanged.
    while (at < file.size() && (file[at] == 0xFF || file[at] == 0xFE || file[at - 1] == 0xFF)) {
        ++at;
    }
    if (at < file.size()) {
        file[at] ^= 0x01;
    }
    return file;
}

TEST(DecodedPictureTest, EachDecodableShapeComparesAsItsPicture) {
    requireTools();
    for (const Shape& shape : allShapes()) {
        if (!shape.decodes) {
            continue;
        }
        const std::optional<Bytes> file = shape.make();
        ASSERT_TRUE(file) << shape.name;
        // jpegtran rewrites the stream but keeps every DCT coefficient.
        const std::optional<Bytes> rewritten = shapes::jpegtran(*file, {"-copy", "all", "-optimize"});
        // A rewrite equal to the input byte for byte would prove no more than comparing the file
        // with itself, so it takes the other branch too.
        if (rewritten && *rewritten != *file) {
            EXPECT_EQ(comparePictures(*file, *rewritten).verdict, PictureVerdict::Same) << shape.name;
        } else {
            // jpegtran refuses some shapes (a file cut short, four components
            // it would recode): the file against itself.
            EXPECT_EQ(comparePictures(*file, *file).verdict, PictureVerdict::Same) << shape.name;
        }
        // The counterpart to the checks above: one flipped bit in the scan must be noticed, or a
        // verdict of Same would mean little.
        EXPECT_EQ(comparePictures(*file, withScanByteChanged(*file)).verdict, PictureVerdict::Differs)
            << shape.name;
    }
}

}  // namespace
}  // namespace jpegnorm
