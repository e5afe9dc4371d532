#include "io/descriptor_releaser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace jpegnorm {

namespace {

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Descriptors handed over from several threads at once never wait beyond the
// bound, and every one is closed once the releaser is drained.
TEST(DescriptorReleaserTest, WaitingStaysWithinTheBoundAndAllAreClosed) {
    for (const std::size_t bound : {std::size_t{1}, std::size_t{4}, std::size_t{64}}) {
        SCOPED_TRACE(bound);
        DescriptorReleaser releaser(bound);
        std::vector<std::thread> threads;
        bool withinBound = true;
        std::vector<std::vector<int>> opened(4);
        for (std::size_t t = 0; t < opened.size(); ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) {
                    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                    opened[t].push_back(fd);
                    releaser.release(fd);
                    if (releaser.waiting() > bound) {
                        withinBound = false;
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        releaser.drain();
        EXPECT_TRUE(withinBound);
        EXPECT_EQ(releaser.waiting(), 0u);
        // The last descriptors of each thread cannot have been reused by any
        // later open: all of them are closed.
        for (const std::vector<int>& fds : opened) {
            ASSERT_FALSE(fds.empty());
            EXPECT_FALSE(isOpen(fds.back()));
        }
    }
}

// A releaser that goes away closes what still waits; -1 is no descriptor.
TEST(DescriptorReleaserTest, DestructionClosesWhatWaits) {
    int fd = -1;
    {
        DescriptorReleaser releaser(8);
        releaser.release(-1);
        EXPECT_EQ(releaser.waiting(), 0u);
        fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        releaser.release(fd);
    }
    EXPECT_FALSE(isOpen(fd));
}

TEST(DescriptorReleaserTest, TheProcessBoundLeavesMostDescriptorsFree) {
    const std::size_t bound = DescriptorReleaser::forReplacedFiles().bound();
    EXPECT_GE(bound, 1u);
    EXPECT_LE(bound, 256u);
    EXPECT_LE(bound, static_cast<std::size_t>(::sysconf(_SC_OPEN_MAX)) / 16 + 1);
}

}  // namespace

}  // namespace jpegnorm
