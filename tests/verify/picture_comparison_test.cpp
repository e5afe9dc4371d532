/*
 * Builds tiny JPEG files in memory whose decoded samples can be worked out by hand, then checks
 * what comparePictures says about pairs of them. picture() lays out flat blocks, encode() turns
 * them into bytes, and changedBlock(), withPrecision() and a patched quantisation table each alter
 * one thing, so the expected place of the first difference follows from the block number. Inputs
 * with several images are whole files joined end to end. Both tests call requireDecoder() first,
 * because the expected verdicts rest on decoded samples.
 */
#include "verify/picture_comparison.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "tiny_jpeg.h"
#include "verify/decoded_picture.h"

namespace jpegnorm {
namespace {

void requireDecoder() {
    // Under CI this condition is false, so a missing decoder reaches the assertion below and
    // counts as a failure instead of a skip.
    if (!pictureDecoderAvailable() && !inCi()) {
        GTEST_SKIP() << "built without TurboJPEG (libturbojpeg0-dev): nothing decodes";
    }
    ASSERT_TRUE(pictureDecoderAvailable()) << "CI builds with TurboJPEG";
}

// Categories 0 to 11 in codes of 4 bits; an AC table that codes EOB.
std::vector<tiny::HuffmanTable> tables() {
    tiny::HuffmanTable dc{0, 0, {}};
    // Twelve codes of 4 bits fit in the 16 that exist, which leaves the all-ones code unused, as
    // JPEG requires.
    for (int category = 0; category < 12; ++category) {
        dc.codes.push_back({static_cast<std::uint8_t>(category), 4});
    }
    return {dc, {1, 0, {{0x00, 1}, {0x01, 3}, {0x11, 3}}}};
}

// 16 x 16, four 8 x 8 blocks a component, each block one flat level: a DC
// coefficient d (quantisation step 1) decodes to the samples 128 + d / 8.
tiny::Image picture(std::size_t components) {
    tiny::Image image;
    image.width = 16;
    image.height = 16;
    for (std::size_t c = 0; c < components; ++c) {
        // Component ids run from 1. With no JFIF or Adobe segment to go by, libjpeg reads the ids
        // 1, 2, 3 as YCbCr.
        tiny::Component component{static_cast<std::uint8_t>(c + 1), {}};
        for (std::size_t b = 0; b < image.blocks(); ++b) {
            // The cast comes before the subtraction because b and c are unsigned: block 0 would
            // wrap instead of giving -80. Component 0 gets -80, -40, 0 and 40, which decode to
            // 118, 123, 128 and 133. Each level is a multiple of 8, so d / 8 is exact.
            component.dc.push_back(static_cast<int>(40 * b + 16 * c) - 80);
        }
        image.components.push_back(component);
    }
    return image;
}

Bytes encode(const tiny::Image& image, const Bytes& prefix = {}) {
    tiny::Scan all;
    // One interleaved scan carries all the components, and each of them uses DC table 0 and AC
    // table 0 from tables().
    for (std::size_t c = 0; c < image.components.size(); ++c) {
        all.components.push_back(c);
        all.td.push_back(0);
        all.ta.push_back(0);
    }
    return tiny::encode(image, 0xC0, {tiny::dht(tables()), tiny::scan(all)}, prefix);
}

// The picture with block `block` of component `component` one level brighter
// than its neighbours would make it: its samples change by 10.
Bytes changedBlock(std::size_t components, std::size_t component, std::size_t block) {
    tiny::Image image = picture(components);
    // 80 / 8 is 10 levels. Block 3 of component 0 goes from 40 to 120, so its samples go from 133
    // to 143; the whole block changes, and the first difference is its top left sample.
    image.components[component].dc[block] += 80;
    return encode(image);
}

// T.81 B.2.2: P, the sample precision, is the first byte of the frame body.
Bytes withPrecision(Bytes file, std::uint8_t precision) {
    for (std::size_t i = 0; i + 4 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            // The marker takes offsets 0 and 1 and the segment length 2 and 3, so P is at 4. Only
            // the first frame header is patched, hence the cases below patch a file before joining
            // it to another.
            file[i + 4] = precision;
            break;
        }
    }
    return file;
}

// Adobe APP14 with transform 0: three components are RGB, not YCbCr.
Bytes adobeRgb() {
    return ByteBuilder().segment(0xEE, ByteBuilder().text("Adobe").u16be(100).u16be(0).u16be(0).u8(0));
}

// A COM segment changes the bytes of a file but not its samples, which is what the "Same" cases
// with unequal bytes need.
Bytes comment() {
    return ByteBuilder().segment(0xFE, ByteBuilder().text("made by hand"));
}

struct Expected {
    PictureVerdict verdict;
    PictureDifference at;  // with Differs
};

TEST(PictureComparisonTest, FindsTheFirstDifferenceOrNone) {
    requireDecoder();
    const Bytes grey = encode(picture(1));
    const Bytes colour = encode(picture(3));
    const Bytes further = encode(picture(3));
    tiny::Image coarser = picture(1);
    Bytes coarserFile = encode(coarser);
    // The DQT's first step (Tq 0, Q0) from 1 to 2: every DC level doubles.
    for (std::size_t i = 0; i + 5 < coarserFile.size(); ++i) {
        if (coarserFile[i] == 0xFF && coarserFile[i + 1] == 0xDB) {
            // Offsets 2 and 3 are the length and 4 is the Pq/Tq byte. Block 0 then dequantises to
            // -160 instead of -80, so its samples are 108 instead of 118 and the very first sample
            // differs.
            coarserFile[i + 5] = 2;
            break;
        }
    }
    tiny::Image shorter = picture(1);
    shorter.height = 8;
    // A height of 8 leaves one row of two blocks, so the list of levels has to shrink with it.
    shorter.components[0].dc.resize(2);

    struct Case {
        const char* name;
        Bytes before;
        Bytes after;
        Expected expected;
    };
    // The rows pin which side matters. An unreadable first image in `before` is NotVerifiable even
    // when the bytes are equal, while an unreadable `after` against a readable `before` is a
    // difference. For a further image that cannot be decoded, equal bytes are enough for Same. A
    // missing or added image is reported at the first index that only one side has.
    const std::vector<Case> cases = {
        {"the same bytes", colour, colour, {PictureVerdict::Same, {}}},
        {"other segments, the same picture", encode(picture(3), comment()), colour,
         {PictureVerdict::Same, {}}},
        {"a grey block", grey, changedBlock(1, 0, 3), {PictureVerdict::Differs, {0, 0, 8, 8, ""}}},
        {"a block of the third component", colour, changedBlock(3, 2, 1),
         {PictureVerdict::Differs, {0, 2, 0, 8, ""}}},
        {"a quantisation table", grey, coarserFile, {PictureVerdict::Differs, {0, 0, 0, 0, ""}}},
        {"the frame's size", grey, encode(shorter), {PictureVerdict::Differs, {0, 0, 0, 0, "size"}}},
        {"the colour space", encode(picture(3), adobeRgb()), colour,
         {PictureVerdict::Differs, {0, 0, 0, 0, "colour space"}}},
        {"an output the decoder cannot read", grey, withPrecision(grey, 12),
         {PictureVerdict::Differs, {0, 0, 0, 0, "decoding"}}},
        {"an input the decoder cannot read", withPrecision(grey, 12), grey,
         {PictureVerdict::NotVerifiable, {}}},
        {"an input the decoder cannot read, left as it was", withPrecision(grey, 12),
         withPrecision(grey, 12), {PictureVerdict::NotVerifiable, {}}},
        {"a further image, the same", concat({grey, further}), concat({encode(picture(1), comment()), further}),
         {PictureVerdict::Same, {}}},
        {"a further image, changed", concat({grey, further}), concat({grey, changedBlock(3, 1, 2)}),
         {PictureVerdict::Differs, {1, 1, 8, 0, ""}}},
        {"a further image, gone", concat({grey, further}), grey,
         {PictureVerdict::Differs, {1, 0, 0, 0, "images"}}},
        {"a further image, added", grey, concat({grey, further}),
         {PictureVerdict::Differs, {1, 0, 0, 0, "images"}}},
        {"an undecodable further image, the same bytes", concat({grey, withPrecision(grey, 12)}),
         concat({grey, withPrecision(grey, 12)}), {PictureVerdict::Same, {}}},
        {"an undecodable further image, other bytes", concat({grey, withPrecision(grey, 12)}),
         concat({grey, withPrecision(changedBlock(1, 0, 0), 12)}),
         {PictureVerdict::NotVerifiable, {}}},
    };
    for (const Case& c : cases) {
        const PictureComparison result = comparePictures(c.before, c.after);
        EXPECT_EQ(result.verdict, c.expected.verdict) << c.name;
        // The position and `what` are compared for Differs alone; the other rows leave `at` empty.
        if (c.expected.verdict == PictureVerdict::Differs) {
            const PictureDifference& d = result.difference;
            EXPECT_EQ(d.image, c.expected.at.image) << c.name;
            EXPECT_EQ(d.component, c.expected.at.component) << c.name;
            EXPECT_EQ(d.row, c.expected.at.row) << c.name;
            EXPECT_EQ(d.column, c.expected.at.column) << c.name;
            EXPECT_EQ(d.what, c.expected.at.what) << c.name;
        }
        if (c.expected.verdict == PictureVerdict::NotVerifiable) {
            // Only the presence of a reason is pinned, not its wording.
            EXPECT_NE(result.reason, "") << c.name;
        }
    }
}

TEST(PictureComparisonTest, CountsTheImagesItCompared) {
    requireDecoder();
    const Bytes grey = encode(picture(1));
    const Bytes colour = encode(picture(3));
    EXPECT_EQ(comparePictures(grey, grey).images, 1u);
    // The two equal grey images count separately, so the total is 3.
    EXPECT_EQ(comparePictures(concat({colour, grey, grey}), concat({colour, grey, grey})).images, 3u);
}

}  // namespace
}  // namespace jpegnorm
