#include "io/durable_rename.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "io/descriptor_releaser.h"
#include "io/replacement_file.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

// Descriptors of this process that name a file that is no longer linked.
int deletedFilesHeld() {
    int held = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (const dirent* entry = ::readdir(dir)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)).ends_with(" (deleted)")) {
            ++held;
        }
    }
    ::closedir(dir);
    return held;
}

// Threads renaming at once, over files that exist and to new names, each get
// their own result: every target holds its new bytes, no temporary is left,
// and once the releaser is drained no replaced file is held open.
TEST(DurableRenameTest, ConcurrentRenamesEachLandWhole) {
    TempDir dir;
    constexpr int kThreads = 8;
    constexpr int kFiles = 12;
    const int heldBefore = deletedFilesHeld();
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                const std::string name = dir.file(std::to_string(t) + "-" + std::to_string(i));
                if (i % 2 == 0) {
                    writeFile(name, Bytes(100, 0xAA));  // an old file to replace
                }
                writeFile(name + ".new", Bytes(static_cast<std::size_t>(i + 1), 0x55));
                bool renamed = false;
                const bool durable = t % 2 == 0;
                const int error = durable ? renameDurably(name + ".new", name, renamed)
                                          : renameReleasing(name + ".new", name);
                if (error != 0 || (durable && !renamed)) {
                    ++failures[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    DescriptorReleaser::forReplacedFiles().drain();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << t;
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = dir.file(std::to_string(t) + "-" + std::to_string(i));
            EXPECT_EQ(readFile(name), Bytes(static_cast<std::size_t>(i + 1), 0x55)) << name;
            EXPECT_FALSE(fileExists(name + ".new")) << name;
        }
    }
    EXPECT_EQ(deletedFilesHeld(), heldBefore);
}

// A rename that cannot be made reports why and moves nothing.
TEST(DurableRenameTest, FailedRenameSaysWhyAndLeavesTheTemporary) {
    TempDir dir;
    writeFile(dir.file("a.new"), Bytes{1, 2, 3});
    bool renamed = true;
    EXPECT_EQ(renameDurably(dir.file("a.new"), dir.file("missing/a"), renamed), ENOENT);
    EXPECT_FALSE(renamed);
    EXPECT_TRUE(fileExists(dir.file("a.new")));
    EXPECT_EQ(renameReleasing(dir.file("absent.new"), dir.file("b")), ENOENT);
    EXPECT_EQ(renameDurably(dir.file("a.new"), dir.file("a"), renamed), 0);
    EXPECT_TRUE(renamed);
    EXPECT_EQ(readFile(dir.file("a")), (Bytes{1, 2, 3}));
}

// A durable ReplacementFile replaces its path like any other.
TEST(DurableRenameTest, DurableReplacementFileReplacesItsPath) {
    TempDir dir;
    const std::string path = dir.file("out.jpg");
    writeFile(path, Bytes(50, 7));
    ReplacementFile file(path);
    file.setDurable(true);
    ASSERT_TRUE(file.create());
    std::FILE* stream = file.release();
    ASSERT_NE(stream, nullptr);
    const Bytes bytes = {9, 8, 7, 6};
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
    ASSERT_EQ(std::fclose(stream), 0);
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(readFile(path), bytes);
}

}  // namespace

}  // namespace jpegnorm
