/*
 * Exercises the slot pool behind the EXIF value objects, first through make_unique and deletion,
 * then through direct allocate and release calls. Both tests compare liveSlots() with the count on
 * entry, so slots already held elsewhere do not matter.
 */
#include "exif/value_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "exif/ifd_value.h"

namespace jpegnorm {

namespace {

// Values spread over several blocks keep their contents while others come and
// go around them, and the pool is empty once the last one is deleted.
TEST(ValuePoolTest, SlotsAreReusedWithoutOverlapAndReleasedAtTheEnd) {
    const std::size_t before = value_pool::liveSlots();
    std::vector<std::unique_ptr<IfdValue>> values;
    for (std::uint32_t i = 0; i < 5000; ++i) {
        values.push_back(i % 2 == 0 ? std::unique_ptr<IfdValue>(std::make_unique<LongValue>(i))
                                    : std::make_unique<DoubleValue>(i));
    }
    EXPECT_EQ(value_pool::liveSlots(), before + 5000);
    // The new value is built before the assignment deletes the old one, so for a moment both exist
    // and must not share a slot.
    for (std::size_t i = 0; i < values.size(); i += 3) {
        values[i] = std::make_unique<RationalValue>(static_cast<std::uint32_t>(i), 7);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const IfdValue& value = *values[i];
        // Multiples of three come first: index 6 began as a LongValue but now holds a
        // RationalValue.
        if (i % 3 == 0) {
            const auto& rational = static_cast<const RationalValue&>(value);
            EXPECT_EQ(rational.numerator, i);
            EXPECT_EQ(rational.denominator, 7u);
        } else if (i % 2 == 0) {
            EXPECT_EQ(static_cast<const LongValue&>(value).value, i);
        } else {
            EXPECT_EQ(static_cast<const DoubleValue&>(value).value, static_cast<double>(i));
        }
    }
    values.clear();
    EXPECT_EQ(value_pool::liveSlots(), before);
}

TEST(ValuePoolTest, LargerObjectsGoToTheHeap) {
    const std::size_t before = value_pool::liveSlots();
    // One byte over kSlotSize is the smallest request that no longer fits a slot.
    void* large = value_pool::allocate(value_pool::kSlotSize + 1);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(value_pool::liveSlots(), before);
    value_pool::release(large, value_pool::kSlotSize + 1);
    EXPECT_EQ(value_pool::liveSlots(), before);
}

}  // namespace

}  // namespace jpegnorm
