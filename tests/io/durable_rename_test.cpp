#include "io/durable_rename.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
                const Fault fault = durable ? renameDurably(name + ".new", name, renamed)
                                            : renameReleasing(name + ".new", name);
                if (fault.failed() || (durable && !renamed)) {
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
    const Fault missing = renameDurably(dir.file("a.new"), dir.file("missing/a"), renamed);
    EXPECT_EQ(missing.status(), Status::NotWritten);
    EXPECT_EQ(missing.systemError(), ENOENT);
    EXPECT_EQ(missing.message(), std::strerror(ENOENT));
    EXPECT_FALSE(renamed);
    EXPECT_TRUE(fileExists(dir.file("a.new")));
    const Fault absent = renameReleasing(dir.file("absent.new"), dir.file("b"));
    EXPECT_EQ(absent.status(), Status::NotWritten);
    EXPECT_EQ(absent.systemError(), ENOENT);
    EXPECT_FALSE(renameDurably(dir.file("a.new"), dir.file("a"), renamed).failed());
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
    ASSERT_FALSE(file.create().failed());
    std::FILE* stream = file.release();
    ASSERT_NE(stream, nullptr);
    const Bytes bytes = {9, 8, 7, 6};
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
    ASSERT_EQ(std::fclose(stream), 0);
    ASSERT_FALSE(file.commit().failed());
    EXPECT_EQ(readFile(path), bytes);
}

FileIdentity identityOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return FileIdentity::of(status);
}

// A guarded replacement replaces only the file it was told to expect. One
// saved over the target by another program (a new file renamed there, or the
// same file written again) stays, in both renames, and the new bytes stay at
// the temporary name for the caller to remove.
TEST(DurableRenameTest, GuardedRenameNeverReplacesAnotherFile) {
    struct Case {
        const char* name;
        bool durable;
        bool editRenamedOver;  // else: the file written again in place
    };
    const Case cases[] = {
        {"rename, edit renamed over", false, true},
        {"rename, edit written in place", false, false},
        {"durable, edit renamed over", true, true},
        {"durable, edit written in place", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.file("photo.jpg");
        writeFile(target, Bytes(40, 1));
        const FileIdentity read = identityOf(target);
        // Another program saves its edit after the file was read.
        const Bytes edit(30, 2);
        if (c.editRenamedOver) {
            writeFile(dir.file("edit.tmp"), edit);
            ASSERT_EQ(::rename(dir.file("edit.tmp").c_str(), target.c_str()), 0);
        } else {
            const struct timespec later[2] = {{UTIME_OMIT, 0}, {2000000000, 0}};
            writeFile(target, edit);
            ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), later, 0), 0);
        }
        writeFile(dir.file("photo.new"), Bytes(20, 3));
        bool renamed = true;
        const Fault result = c.durable
                                 ? renameDurably(dir.file("photo.new"), target, renamed, &read)
                                 : renameReleasing(dir.file("photo.new"), target, &read);
        EXPECT_TRUE(isTargetChanged(result));
        EXPECT_EQ(result.message(), "input changed while it was read; nothing was replaced");
        EXPECT_EQ(readFile(target), edit);
        EXPECT_EQ(readFile(dir.file("photo.new")), Bytes(20, 3));
        if (c.durable) {
            EXPECT_FALSE(renamed);
        }
        // With the file still as it was read, the same call replaces it.
        const FileIdentity now = identityOf(target);
        EXPECT_FALSE(renameReleasing(dir.file("photo.new"), target, &now).failed());
        EXPECT_EQ(readFile(target), Bytes(20, 3));
        EXPECT_FALSE(fileExists(dir.file("photo.new")));
    }
}

// Through ReplacementFile: a commit that finds another file at its path
// says so, replaces nothing and removes its temporary file.
TEST(DurableRenameTest, ReplacementFileExpectingTheInputKeepsAnEdit) {
    TempDir dir;
    const std::string path = dir.file("photo.jpg");
    writeFile(path, Bytes(50, 7));
    ReplacementFile file(path);
    file.setExpectedTarget(identityOf(path));
    ASSERT_FALSE(file.create().failed());
    std::FILE* stream = file.release();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(std::fwrite("new", 1, 3, stream), 3u);
    ASSERT_EQ(std::fclose(stream), 0);
    const std::string temporary = file.temporaryPath();
    writeFile(dir.file("edit.tmp"), Bytes(10, 4));
    ASSERT_EQ(::rename(dir.file("edit.tmp").c_str(), path.c_str()), 0);
    const Fault fault = file.commit();
    EXPECT_TRUE(isTargetChanged(fault));
    EXPECT_EQ(fault.status(), Status::Unreadable);
    EXPECT_TRUE(file.targetChanged());
    EXPECT_EQ(readFile(path), Bytes(10, 4));
    EXPECT_FALSE(fileExists(temporary));
}

}  // namespace

}  // namespace jpegnorm
