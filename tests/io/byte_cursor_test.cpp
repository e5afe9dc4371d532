#include "io/byte_cursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "test_support.h"

namespace jpegnorm {

namespace {

// The bytes every case reads from the start.
const Bytes kBytes = {0x12, 0x34, 0x56, 0x78, 0x9A};

// One read of the cursor: what it yields as a number, how many bytes it
// needs, and what it yields with them.
struct Read {
    const char* name;
    std::function<std::uint64_t(ByteCursor&)> read;
    std::int64_t width;
    std::uint64_t value;
};

std::uint64_t bigEndianOf(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) {
        value = value << 8 | byte;
    }
    return value;
}

const std::vector<Read>& everyRead() {
    static const std::vector<Read> reads = {
        {"readU8", [](ByteCursor& c) { return std::uint64_t{c.readU8()}; }, 1, 0x12},
        {"readU16BE", [](ByteCursor& c) { return std::uint64_t{c.readU16BE()}; }, 2, 0x1234},
        {"readU16LE", [](ByteCursor& c) { return std::uint64_t{c.readU16LE()}; }, 2, 0x3412},
        {"readU16 Big", [](ByteCursor& c) { return std::uint64_t{c.readU16(ByteOrder::Big)}; }, 2,
         0x1234},
        {"readU16 Little",
         [](ByteCursor& c) { return std::uint64_t{c.readU16(ByteOrder::Little)}; }, 2, 0x3412},
        {"readU32BE", [](ByteCursor& c) { return std::uint64_t{c.readU32BE()}; }, 4, 0x12345678},
        {"readU32LE", [](ByteCursor& c) { return std::uint64_t{c.readU32LE()}; }, 4, 0x78563412},
        {"readU32 Big", [](ByteCursor& c) { return std::uint64_t{c.readU32(ByteOrder::Big)}; }, 4,
         0x12345678},
        {"readU32 Little",
         [](ByteCursor& c) { return std::uint64_t{c.readU32(ByteOrder::Little)}; }, 4, 0x78563412},
        {"readBytes(3)", [](ByteCursor& c) { return bigEndianOf(c.readBytes(3)); }, 3, 0x123456},
        {"readBytes(5)", [](ByteCursor& c) { return bigEndianOf(c.readBytes(5)); }, 5,
         0x123456789A},
        {"skip(3)",
         [](ByteCursor& c) {
             c.skip(3);
             return std::uint64_t{0};
         },
         3, 0},
        {"seekTo(4)",
         [](ByteCursor& c) {
             c.seekTo(4);
             return std::uint64_t{0};
         },
         4, 0},
    };
    return reads;
}

// The one failure rule, read by read: with enough bytes the read yields its
// value and moves behind them; one byte short it yields zero, fails and does
// not move; after an earlier failure it yields zero and does not move even
// where its bytes are there.
TEST(ByteCursorTest, EveryReadFollowsTheOneFailureRule) {
    for (const Read& r : everyRead()) {
        SCOPED_TRACE(r.name);
        const auto width = static_cast<std::size_t>(r.width);
        {
            ByteCursor enough(kBytes.data(), width);
            EXPECT_EQ(r.read(enough), r.value);
            EXPECT_EQ(enough.position(), r.width);
            EXPECT_FALSE(enough.failed());
        }
        {
            ByteCursor short1(kBytes.data(), width - 1);
            EXPECT_EQ(r.read(short1), 0u);
            EXPECT_EQ(short1.position(), 0);
            EXPECT_TRUE(short1.failed());
            EXPECT_EQ(short1.remaining(), 0);
        }
        {
            ByteCursor afterFailure(kBytes.data(), kBytes.size());
            afterFailure.skip(1);
            afterFailure.skip(100);  // fails: four bytes are left
            EXPECT_EQ(afterFailure.position(), 1);
            EXPECT_EQ(r.read(afterFailure), 0u);
            EXPECT_EQ(afterFailure.position(), 1);
            EXPECT_TRUE(afterFailure.failed());
            afterFailure.seekTo(0);  // a failed cursor stays where it is
            EXPECT_EQ(afterFailure.position(), 1);
        }
    }
}

// A record of several fields is read field by field and checked once: a
// field cut off zeroes it and every later one, and the first ones keep
// what they read.
TEST(ByteCursorTest, FieldsAfterACutReadZeroAndTheCursorStays) {
    ByteCursor cursor(kBytes.data(), kBytes.size());
    const std::uint16_t first = cursor.readU16BE();
    const std::uint32_t second = cursor.readU32BE();  // three bytes left
    const std::uint8_t third = cursor.readU8();       // one would be there
    EXPECT_TRUE(cursor.failed());
    EXPECT_EQ(first, 0x1234);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(third, 0);
    EXPECT_EQ(cursor.position(), 2);
}

// Counts and offsets from a file are untrusted: negative ones and ones that
// would overflow a sum with the position fail like ones past the end.
TEST(ByteCursorTest, NegativeAndHugeCountsFail) {
    struct Case {
        const char* name;
        std::function<void(ByteCursor&)> step;
    };
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        {"skip(-1)", [](ByteCursor& c) { c.skip(-1); }},
        {"skip(max)", [&](ByteCursor& c) { c.skip(huge); }},
        {"readBytes(-1)", [](ByteCursor& c) { static_cast<void>(c.readBytes(-1)); }},
        {"readBytes(max)", [&](ByteCursor& c) { static_cast<void>(c.readBytes(huge)); }},
        {"seekTo(-1)", [](ByteCursor& c) { c.seekTo(-1); }},
        {"seekTo(6)", [](ByteCursor& c) { c.seekTo(6); }},
        {"seekTo(max)", [&](ByteCursor& c) { c.seekTo(huge); }},
    };
    for (const Case& c : cases) {
        ByteCursor cursor(kBytes.data(), kBytes.size());
        cursor.skip(1);
        c.step(cursor);
        EXPECT_TRUE(cursor.failed()) << c.name;
        EXPECT_EQ(cursor.position(), 1) << c.name;
    }
}

TEST(ByteCursorTest, HasAsksWithoutFailing) {
    ByteCursor cursor(kBytes.data(), kBytes.size());
    cursor.seekTo(5);  // the end is a position
    EXPECT_TRUE(cursor.has(0));
    EXPECT_FALSE(cursor.has(1));
    EXPECT_FALSE(cursor.has(-1));
    EXPECT_TRUE(cursor.ok());
    EXPECT_TRUE(cursor.rest().empty());
}

// A fresh cursor at an offset reads whatever became of the one it comes
// from; a sub-range cannot be read past.
TEST(ByteCursorTest, AtAndRangeGiveFreshCursors) {
    ByteCursor cursor(kBytes.data(), kBytes.size());
    cursor.skip(9);
    ASSERT_TRUE(cursor.failed());
    ByteCursor again = cursor.at(3);
    EXPECT_EQ(again.readU16BE(), 0x789A);
    EXPECT_TRUE(again.ok());
    ByteCursor outside = cursor.at(6);
    EXPECT_TRUE(outside.failed());

    ByteCursor middle = cursor.range(1, 3);  // 34 56 78
    EXPECT_EQ(middle.size(), 3);
    EXPECT_EQ(middle.readU16BE(), 0x3456);
    EXPECT_EQ(middle.readU16BE(), 0);  // 9A lies outside the range
    EXPECT_TRUE(middle.failed());
    EXPECT_EQ(cursor.range(4, 100).size(), 1);
    EXPECT_EQ(cursor.range(6, 1).size(), 0);
    EXPECT_EQ(cursor.range(-1, 2).size(), 0);
}

// A failure nobody looked at is a reader that took zeros for data: a build
// with assertions stops there.
TEST(ByteCursorTest, AFailureLeftUncheckedStopsADebugBuild) {
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out of this build (NDEBUG)";
#else
    EXPECT_DEATH(
        {
            ByteCursor cursor(kBytes.data(), 1);
            static_cast<void>(cursor.readU16BE());
        },
        "a failed read was never checked");
    // Looked at, it is a value like any other.
    ByteCursor checked(kBytes.data(), 1);
    static_cast<void>(checked.readU16BE());
    EXPECT_TRUE(checked.failed());
#endif
}

}  // namespace

}  // namespace jpegnorm
