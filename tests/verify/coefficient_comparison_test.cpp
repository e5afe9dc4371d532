// The proof of a turned picture, judged on turns that jpegtran made (an
// independent transformer): each of the seven turns proves against its own
// output and no other, a trimmed output proves only when trimming is
// allowed, and a changed coefficient or table is found.

#include "verify/coefficient_comparison.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "picture_shapes.h"
#include "test_support.h"

namespace jpegnorm {
namespace {

void requireTools() {
    if (!inCi() && (!coefficientReaderAvailable() || checkerPath("cjpeg").empty() ||
                    checkerPath("jpegtran").empty())) {
        GTEST_SKIP() << "needs libjpeg (libjpeg62-turbo-dev), cjpeg and jpegtran "
                        "(libjpeg-turbo-progs)";
    }
    ASSERT_TRUE(coefficientReaderAvailable()) << "CI builds with libjpeg";
}

struct Turn {
    const char* name;
    std::vector<std::string> jpegtran;
    BlockTurn turn;
};

const std::vector<Turn>& turns() {
    static const std::vector<Turn> all = {
        {"mirrored across", {"-flip", "horizontal"}, {false, true, false}},
        {"half turn", {"-rotate", "180"}, {false, true, true}},
        {"mirrored down", {"-flip", "vertical"}, {false, false, true}},
        {"transposed", {"-transpose"}, {true, false, false}},
        {"quarter clockwise", {"-rotate", "90"}, {true, true, false}},
        {"transverse", {"-transverse"}, {true, true, true}},
        {"quarter anticlockwise", {"-rotate", "270"}, {true, false, true}},
    };
    return all;
}

bool same(const PictureComparison& c) {
    return c.verdict == PictureVerdict::Same;
}

TEST(CoefficientComparisonTest, EachTurnProvesAgainstItsOwnOutputOnly) {
    requireTools();
    // 4:2:0 with MCUs of 16 x 16, and 4:4:4 with MCUs of 8 x 8, whole in both
    // directions; a grey picture.
    struct Shape {
        const char* name;
        std::vector<std::string> options;
        bool grey;
    };
    for (const Shape& shape :
         {Shape{"4:2:0", {"-sample", "2x2"}, false},
          Shape{"4:4:4 progressive", {"-sample", "1x1", "-progressive"}, false},
          Shape{"grey", {}, true}}) {
        const std::optional<Bytes> input = shapes::cjpeg(96, 64, shape.options, shape.grey);
        ASSERT_TRUE(input);
        for (const Turn& made : turns()) {
            const std::optional<Bytes> output = shapes::jpegtran(*input, made.jpegtran);
            ASSERT_TRUE(output) << made.name;
            for (const Turn& claimed : turns()) {
                const PictureComparison c =
                    compareTurnedCoefficients(*input, *output, claimed.turn, false);
                EXPECT_EQ(same(c), &claimed == &made)
                    << shape.name << ": made " << made.name << ", claimed " << claimed.name << " ("
                    << c.difference.what << ")";
            }
        }
    }
}

TEST(CoefficientComparisonTest, ATrimmedEdgeProvesOnlyWhenTrimmingIsAllowed) {
    requireTools();
    // 100 x 70 at 4:2:0: neither side a whole number of 16-pixel MCUs.
    const std::optional<Bytes> input = shapes::cjpeg(100, 70, {"-sample", "2x2"});
    ASSERT_TRUE(input);
    for (const Turn& t : turns()) {
        std::vector<std::string> options = t.jpegtran;
        options.push_back("-trim");
        const std::optional<Bytes> output = shapes::jpegtran(*input, options);
        ASSERT_TRUE(output) << t.name;
        EXPECT_TRUE(same(compareTurnedCoefficients(*input, *output, t.turn, true))) << t.name;
        // A transposition moves no edge: nothing is trimmed, so it proves either way.
        const PictureComparison strict = compareTurnedCoefficients(*input, *output, t.turn, false);
        EXPECT_EQ(same(strict), !t.turn.mirrorColumns && !t.turn.mirrorRows) << t.name;
        if (!same(strict)) {
            EXPECT_EQ(strict.difference.what, "size") << t.name;
        }
    }
}

TEST(CoefficientComparisonTest, AChangedCoefficientOrTableIsFound) {
    requireTools();
    const std::optional<Bytes> input = shapes::cjpeg(96, 64, {"-sample", "2x2"});
    ASSERT_TRUE(input);
    const BlockTurn quarter{true, true, false};
    const std::optional<Bytes> turned = shapes::jpegtran(*input, {"-rotate", "90"});
    ASSERT_TRUE(turned);
    ASSERT_TRUE(same(compareTurnedCoefficients(*input, *turned, quarter, false)));

    // The same turn of a picture coded at another quality: other tables and
    // coefficients.
    const std::optional<Bytes> other = shapes::cjpeg(96, 64, {"-sample", "2x2", "-quality", "60"});
    ASSERT_TRUE(other);
    const std::optional<Bytes> otherTurned = shapes::jpegtran(*other, {"-rotate", "90"});
    ASSERT_TRUE(otherTurned);
    EXPECT_EQ(compareTurnedCoefficients(*input, *otherTurned, quarter, false).difference.what,
              "quantisation table");

    // One bit of the entropy-coded data changed: a block differs, or the
    // data no longer decodes; never the same.
    Bytes changed = *turned;
    const std::size_t scan = shapes::firstScanByte(changed);
    ASSERT_GT(scan, 0u);
    changed[scan + 40] ^= 0x10;
    const PictureComparison c = compareTurnedCoefficients(*input, changed, quarter, false);
    EXPECT_EQ(c.verdict, PictureVerdict::Differs);
    EXPECT_TRUE(c.difference.what == "DCT coefficients" || c.difference.what == "decoding")
        << c.difference.what;
}

TEST(CoefficientComparisonTest, AnInputLibjpegCannotReadIsNotVerifiable) {
    requireTools();
    const Bytes notJpeg = {0x00, 0x01, 0x02, 0x03};
    const PictureComparison c =
        compareTurnedCoefficients(notJpeg, notJpeg, {true, false, false}, false);
    EXPECT_EQ(c.verdict, PictureVerdict::NotVerifiable);
    EXPECT_FALSE(c.reason.empty());
}

}  // namespace
}  // namespace jpegnorm
