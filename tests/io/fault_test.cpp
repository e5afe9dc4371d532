#include "io/fault.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace jpegnorm {

namespace {

// What each way of making a failure carries, and what `about` makes of it
// once the caller puts its subject before it.
TEST(FaultTest, EachFailureCarriesItsStatusAndItsReason) {
    struct Case {
        const char* name;
        Fault fault;
        bool failed;
        Status status;
        std::string message;
        int systemError;
        std::string about;  // .about("cannot write output 'x'").message()
    };
    const std::string subject = "cannot write output 'x'";
    const Case cases[] = {
        {"none", Fault::none(), false, Status::Ok, "", 0, subject},
        {"said already", Fault::reported(Status::NotWritten), true, Status::NotWritten, "", 0,
         subject},
        {"a system call", Fault::ofSystemError(Status::NotWritten, ENOSPC), true,
         Status::NotWritten, std::strerror(ENOSPC), ENOSPC,
         subject + ": " + std::strerror(ENOSPC)},
        {"a step's words", Fault(Status::Rejected, "cannot turn the picture"), true,
         Status::Rejected, "cannot turn the picture", 0, subject + ": cannot turn the picture"},
        {"the target changed", targetChanged(), true, Status::Unreadable,
         "input changed while it was read; nothing was replaced", 0,
         subject + ": input changed while it was read; nothing was replaced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fault.failed(), c.failed);
        EXPECT_EQ(static_cast<bool>(c.fault), c.failed);
        EXPECT_EQ(c.fault.status(), c.status);
        EXPECT_EQ(c.fault.message(), c.message);
        EXPECT_EQ(c.fault.systemError(), c.systemError);
        const Fault about = c.fault.about(subject);
        EXPECT_EQ(about.message(), c.about);
        EXPECT_EQ(about.status(), c.status);
        EXPECT_EQ(about.systemError(), c.systemError);
    }
}

// Only the failure `targetChanged` makes is taken for it: a replacement's
// other failures are Status::NotWritten, and a load's failure, of the same
// status, is no replacement's.
TEST(FaultTest, TargetChangedIsToldApartFromOtherFailures) {
    EXPECT_TRUE(isTargetChanged(targetChanged()));
    EXPECT_FALSE(isTargetChanged(Fault::none()));
    EXPECT_FALSE(isTargetChanged(Fault::ofSystemError(Status::NotWritten, EXDEV)));
    EXPECT_EQ(kInputChanged, Status::Unreadable);
    EXPECT_EQ(kCannotLoad, Status::Unreadable);
    EXPECT_EQ(kOutOfMemory, Status::Unreadable);
}

Expected<std::vector<int>> digitsOf(const std::string& text) {
    std::vector<int> digits;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return Fault(Status::Rejected, std::string("not a digit: ") + c);
        }
        digits.push_back(c - '0');
    }
    return digits;
}

// An Expected holds its value or its failure, never both.
TEST(FaultTest, ExpectedHoldsTheValueOrTheFailure) {
    const Expected<std::vector<int>> value = digitsOf("305");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, (std::vector<int>{3, 0, 5}));
    EXPECT_EQ(value->size(), 3u);
    EXPECT_FALSE(value.fault().failed());

    const Expected<std::vector<int>> failure = digitsOf("3x");
    EXPECT_FALSE(failure.ok());
    EXPECT_EQ(failure.fault().status(), Status::Rejected);
    EXPECT_EQ(failure.fault().message(), "not a digit: x");
}

}  // namespace

}  // namespace jpegnorm
