#include "io/replacement_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "test_support.h"

namespace jpegnorm {

namespace {

// The temporary name of an output whose name is at the limit stays a valid
// name, and the file still replaces the output.
TEST(ReplacementFileTest, TemporaryNameStaysWithinTheNameLimit) {
    TempDir dir;
    // "xx" and 84 three-byte characters, 254 bytes: the cut falls inside one.
    std::string utf8 = "xx";
    for (int i = 0; i < 84; ++i) {
        utf8 += "\xE2\x82\xAC";
    }
    for (const std::string& name : {std::string(255, 'a'), std::string(248, 'b'), utf8}) {
        SCOPED_TRACE(name.size());
        ReplacementFile file(dir.file(name));
        const Fault created = file.create();
        ASSERT_FALSE(created.failed()) << created.message();
        const std::string temporary =
            std::filesystem::path(file.temporaryPath()).filename().string();
        EXPECT_LE(temporary.size(), 255u);
        EXPECT_EQ(temporary[0], '.');
        // No character cut in half: the part kept is a prefix of the name
        // that ends before a continuation byte.
        const std::string suffix = ".jpegnorm-tmp";
        ASSERT_TRUE(temporary.ends_with(suffix)) << temporary;
        const std::string kept = temporary.substr(1, temporary.size() - 1 - suffix.size());
        EXPECT_EQ(name.rfind(kept, 0), 0u);
        if (kept.size() < name.size()) {
            EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80);
        }
        std::FILE* out = file.release();
        std::fputs("new", out);
        ASSERT_EQ(std::fclose(out), 0);
        ASSERT_FALSE(file.commit().failed());
        EXPECT_EQ(readFile(dir.file(name)), (Bytes{'n', 'e', 'w'}));
        std::filesystem::remove(dir.file(name));
    }
}

// A replaced file keeps its permission bits, also those that the mode given
// to open cannot carry (set-user-ID, set-group-ID) and those that the umask
// takes from a new file.
TEST(ReplacementFileTest, AReplacedFileKeepsItsMode) {
    TempDir dir;
    const mode_t previous = ::umask(077);
    for (const mode_t mode :
         {mode_t{0444}, mode_t{0600}, mode_t{0664}, mode_t{0755}, mode_t{04755}, mode_t{02750}}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.file("photo.jpg");
        writeFile(path, Bytes{'o', 'l', 'd'});
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << std::strerror(errno);
        ReplacementFile file(path);
        const Fault created = file.create();
        ASSERT_FALSE(created.failed()) << created.message();
        std::FILE* out = file.release();
        std::fputs("new", out);
        ASSERT_EQ(std::fclose(out), 0);
        const Fault committed = file.commit();
        ASSERT_FALSE(committed.failed()) << committed.message();
        struct stat status;
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_EQ(readFile(path), (Bytes{'n', 'e', 'w'}));
        std::filesystem::remove(path);
    }
    ::umask(previous);
}

// Many threads register and forget temporary paths at once, more than the
// table holds; nothing is lost or corrupted and every slot comes back.
TEST(ReplacementFileTest, RegistryTakesConcurrentUse) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int round = 0; round < 200; ++round) {
                std::vector<std::unique_ptr<LiveTemporary>> live;
                for (int i = 0; i < 64; ++i) {
                    live.push_back(std::make_unique<LiveTemporary>(
                        "/nonexistent/" + std::to_string(t) + "/" + std::to_string(i),
                        TemporaryKind::File));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // After all that, a file is registered and removed again as usual.
    TempDir dir;
    ReplacementFile file(dir.file("out"));
    ASSERT_FALSE(file.create().failed());
    EXPECT_TRUE(fileExists(file.temporaryPath()));
    file.discard();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The temporary of a target has one name: one left by a run that was killed
// (nobody holds its lock, nothing written to it for a while) is removed and
// the name reused; one a live run holds, or one written just now (a live run
// may not have locked it yet, or has closed it and not renamed it yet), is
// left and the next name taken; the new file is locked while it is written.
// Nothing but the target and what was left is there once it is committed.
TEST(ReplacementFileTest, AStaleTemporaryIsRemovedAndALiveOneLeftToItsRun) {
    struct Case {
        const char* name;
        bool stale;         // a temporary stands at the first name
        bool held;          // a live run holds it
        bool fresh;         // written just now
        const char* taken;  // the name the new temporary gets
    };
    const Case cases[] = {
        {"none before", false, false, false, ".out.jpg.jpegnorm-tmp"},
        {"one left by a killed run", true, false, false, ".out.jpg.jpegnorm-tmp"},
        {"one a live run holds", true, true, false, ".out.jpg.jpegnorm-tmp1"},
        {"one written just now", true, false, true, ".out.jpg.jpegnorm-tmp1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string first = dir.file(".out.jpg.jpegnorm-tmp");
        int holder = -1;
        if (c.stale) {
            writeFile(first, {'o', 'l', 'd'});
            if (!c.fresh) {
                const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, first.c_str(), old, 0), 0);
            }
        }
        if (c.held) {
            holder = ::open(first.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        ReplacementFile file(dir.file("out.jpg"));
        const Fault created = file.create();
        ASSERT_FALSE(created.failed()) << created.message();
        EXPECT_EQ(std::filesystem::path(file.temporaryPath()).filename().string(), c.taken);
        // Locked while it is written: another lock on it fails.
        const int probe = ::open(file.temporaryPath().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
        ::close(probe);
        std::FILE* out = file.release();
        std::fputs("new", out);
        ASSERT_EQ(std::fclose(out), 0);
        ASSERT_FALSE(file.commit().failed());
        EXPECT_EQ(readFile(dir.file("out.jpg")), (Bytes{'n', 'e', 'w'}));
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        const bool left = c.held || c.fresh;
        const std::vector<std::string> expected =
            left ? std::vector<std::string>{".out.jpg.jpegnorm-tmp", "out.jpg"}
                 : std::vector<std::string>{"out.jpg"};
        EXPECT_EQ(names, expected);
        if (left) {
            EXPECT_EQ(readFile(first), (Bytes{'o', 'l', 'd'}));
        }
        if (holder >= 0) {
            ::close(holder);
        }
    }
}

// Only a regular file, or a path where nothing stands yet, is replaced: a
// rename would put a regular file in the place of a pipe or a device, or of
// the file behind a descriptor the caller opened. Such a path is refused and
// left as it is, and no temporary is left behind.
TEST(ReplacementFileTest, WhatIsNoRegularFileIsRefused) {
    TempDir dir;
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"a pipe", pipe, EINVAL},
        {"a device", "/dev/null", EINVAL},
        {"a descriptor's name", "/dev/fd/" + std::to_string(STDERR_FILENO), EINVAL},
        {"a directory", dir.path(), EISDIR},
    };
    for (const Case& c : cases) {
        ReplacementFile file(c.path);
        const Fault fault = file.create();
        EXPECT_EQ(fault.status(), Status::NotWritten) << c.name;
        EXPECT_EQ(fault.systemError(), c.error) << c.name;
        EXPECT_EQ(fault.message(), std::strerror(c.error)) << c.name;
        EXPECT_TRUE(file.temporaryPath().empty()) << c.name;
    }
    struct stat status;
    ASSERT_EQ(::lstat(pipe.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1U);
}

// With the standard streams closed, the temporary never takes one of their
// descriptors, which the program around a library call may still print to.
TEST(ReplacementFileTest, TheTemporaryNeverTakesAStandardStreamsDescriptor) {
    TempDir dir;
    const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    ::close(STDOUT_FILENO);
    ReplacementFile file(dir.file("out.jpg"));
    const bool created = !file.create().failed();
    std::FILE* out = created ? file.release() : nullptr;
    const int fd = out != nullptr ? ::fileno(out) : -1;
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ASSERT_TRUE(created);
    EXPECT_GT(fd, STDERR_FILENO);
    std::fclose(out);
    EXPECT_FALSE(file.commit().failed());
}

}  // namespace

}  // namespace jpegnorm
