/*
 * Decodes pictures made by cjpeg in two ways, in bands through RowDecoder and whole through
 * decodePicture, and compares the planes sample by sample. The first test starts the band decoder
 * on a file, has planesOf run it to its end, then sets each joined plane against the whole-picture
 * plane of the same index. The second gives start input it must refuse and checks what state the
 * decoder is left in.
 */
#include "verify/row_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "picture_shapes.h"
#include "test_support.h"
#include "verify/decoded_picture.h"

namespace jpegnorm {
namespace {

// In CI the skip is not taken, so a build without either library fails at the assertion instead of
// passing unnoticed.
void requireDecoders() {
    if (!inCi() &&
        (!rowDecoderAvailable() || !pictureDecoderAvailable() || checkerPath("cjpeg").empty())) {
        GTEST_SKIP() << "needs libjpeg (libjpeg62-turbo-dev), TurboJPEG (libturbojpeg0-dev) and "
                        "cjpeg (libjpeg-turbo-progs)";
    }
    ASSERT_TRUE(rowDecoderAvailable() && pictureDecoderAvailable()) << "CI builds with both";
}

// Every plane, read band by band, joined in raster order.
std::vector<Bytes> planesOf(RowDecoder& decoder) {
    std::vector<Bytes> planes(decoder.components().size());
    std::size_t bands = 0;
    while (decoder.nextBand()) {
        ++bands;
        for (std::size_t c = 0; c < planes.size(); ++c) {
            // The samples joined so far must end exactly where this band begins, so a gap or an
            // overlap between bands shows here and not as a puzzling mismatch later.
            EXPECT_EQ(decoder.firstRow(c) * decoder.components()[c].width, planes[c].size());
            for (std::size_t r = 0; r < decoder.bandRows(c); ++r) {
                const std::uint8_t* row = decoder.row(c, r);
                planes[c].insert(planes[c].end(), row, row + decoder.components()[c].width);
            }
        }
    }
    // The loop stops as soon as nextBand returns false; the empty reason shows that it stopped at
    // the end of the picture and not on an error.
    EXPECT_EQ(decoder.reason(), "");
    EXPECT_GT(bands, 1u) << "a band is a row of MCUs, not the image";
    return planes;
}

// The planes the row decoder gives are TurboJPEG's raw planes, sample for
// sample, at each sampling and process; sizes that are no multiple of an
// MCU end inside the last band.
TEST(RowDecoderTest, GivesEachComponentsPlaneAsTurboJpegDecodesIt) {
    requireDecoders();
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool grey;
    };
    const std::vector<Case> cases = {
        {"4:2:0", {"-sample", "2x2"}, false},
        {"4:4:4", {"-sample", "1x1"}, false},
        {"4:2:2", {"-sample", "2x1"}, false},
        {"4:4:0", {"-sample", "1x2"}, false},
        {"grey", {}, true},
        {"progressive", {"-progressive"}, false},
        {"arithmetic-coded", {"-arithmetic"}, false},
        {"restart intervals", {"-restart", "1"}, false},
    };
    for (const Case& c : cases) {
        // Neither side is a multiple of 8 or 16: 97 is 6 * 16 + 1 and 61 is 3 * 16 + 13, so the
        // last MCU column and row are partly filled at each sampling here.
        const std::optional<Bytes> file = shapes::cjpeg(97, 61, c.options, c.grey);
        ASSERT_TRUE(file) << c.name;
        const DecodeResult whole = decodePicture(*file);
        ASSERT_TRUE(whole.decoded) << c.name << ": " << whole.reason;
        RowDecoder decoder;
        ASSERT_TRUE(decoder.start(*file)) << c.name << ": " << decoder.reason();
        EXPECT_EQ(decoder.width(), 97u) << c.name;
        EXPECT_EQ(decoder.height(), 61u) << c.name;
        const std::vector<Bytes> planes = planesOf(decoder);
        ASSERT_EQ(planes.size(), whole.picture.planes.size()) << c.name;
        std::size_t maxH = 1;
        std::size_t maxV = 1;
        for (const RowDecoder::Component& component : decoder.components()) {
            maxH = std::max(maxH, static_cast<std::size_t>(component.horizontal));
            maxV = std::max(maxV, static_cast<std::size_t>(component.vertical));
        }
        for (std::size_t p = 0; p < planes.size(); ++p) {
            // T.81 A.1.1: a plane of ceil(X * Hi / Hmax) by ceil(Y * Vi / Vmax)
            // samples; TurboJPEG pads its luma plane to whole chroma samples.
            const RowDecoder::Component& component = decoder.components()[p];
            // For 4:2:0 chroma this gives (97 * 1 + 1) / 2 = 49 samples across and, below, (61 * 1
            // + 1) / 2 = 31 down; luma keeps 97 by 61.
            const std::size_t width =
                (97 * static_cast<std::size_t>(component.horizontal) + maxH - 1) / maxH;
            const std::size_t height =
                (61 * static_cast<std::size_t>(component.vertical) + maxV - 1) / maxV;
            EXPECT_EQ(component.width, width) << c.name << " " << p;
            EXPECT_EQ(component.height, height) << c.name << " " << p;
            const DecodedPicture::Plane& expected = whole.picture.planes[p];
            ASSERT_GE(expected.width, width) << c.name << " " << p;
            ASSERT_GE(expected.height, height) << c.name << " " << p;
            ASSERT_EQ(planes[p].size(), width * height) << c.name << " " << p;
            for (std::size_t r = 0; r < height; ++r) {
                // The two planes have different row lengths when TurboJPEG pads: 4:2:0 luma is 98
                // wide there and 97 here, so each offset uses its own plane's width and the
                // padding is not compared.
                ASSERT_EQ(std::memcmp(planes[p].data() + r * width,
                                      expected.samples.get() + r * expected.width, width),
                          0)
                    << c.name << ": plane " << p << ", row " << r;
            }
        }
    }
}

TEST(RowDecoderTest, SaysWhyItCannotStart) {
    requireDecoders();
    const std::optional<Bytes> file = shapes::cjpeg(32, 16, {});
    ASSERT_TRUE(file);
    Bytes twelveBit = *file;
    // Turns the baseline frame into an extended sequential one, the process that allows 12-bit
    // samples. The precision byte follows the two marker bytes and the two length bytes, hence i +
    // 4 in the bound.
    for (std::size_t i = 0; i + 4 < twelveBit.size(); ++i) {
        if (twelveBit[i] == 0xFF && twelveBit[i + 1] == 0xC0) {
            twelveBit[i + 1] = 0xC1;
            twelveBit[i + 4] = 12;  // T.81 B.2.2: P
            break;
        }
    }
    for (const Bytes& input : {twelveBit, Bytes{0xFF, 0xD8, 0xFF, 0xD9}, Bytes{}}) {
        RowDecoder decoder;
        EXPECT_FALSE(decoder.start(input));
        EXPECT_NE(decoder.reason(), "");
        // Asking for a band after a failed start must give false, not rows.
        EXPECT_FALSE(decoder.nextBand());
    }
}

}  // namespace
}  // namespace jpegnorm
