// jpegnorm at the edges a long batch meets, through the real executable:
// descriptors named as paths, signals, file size limits, names at the file
// system's limit, owners and extended attributes, file bytes in messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "test_support.h"

namespace jpegnorm {

namespace {

const std::string kTool = toolPath("jpegnorm");

// SOI, an Exif APP1 (big-endian TIFF, IFD0 with Make "Cam" and an IFD1 that
// normalising drops), then a small image: the output differs from the input
// and its EXIF offsets are written by seeking back.
Bytes exifJpeg(std::size_t scanBytes = 0) {
    const Bytes tiff = ByteBuilder()
                           .text("MM")
                           .u16be(42)
                           .u32be(8)       // IFD0 at 8
                           .u16be(1)       // one entry
                           .u16be(0x010F)  // Make
                           .u16be(2)       // ASCII
                           .u32be(4)       // "Cam" and its zero
                           .text("Cam")
                           .u8(0)
                           .u32be(26)      // IFD1 at 26
                           .u16be(1)       // one entry
                           .u16be(0x0103)  // Compression
                           .u16be(3)       // SHORT
                           .u32be(1)
                           .u16be(6)
                           .u16be(0)
                           .u32be(0);  // no further IFD
    const Bytes image = minimalFrameHeader();
    Bytes file = ByteBuilder()
                     .marker(0xD8)
                     .segment(0xE1, ByteBuilder().text("Exif").u8(0).u8(0).bytes(tiff))
                     .bytes(Bytes(image.begin() + 2, image.end()));
    // More scan data before EOI, for a write that takes a while.
    file.insert(file.end() - 2, scanBytes, 0x55);
    return file;
}

std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What jpegnorm writes for `in` into a regular file.
Bytes normalizedBytes(const std::string& in, const TempDir& dir) {
    const std::string reference = dir.file("reference.out");
    const ProcessResult r = runProcess({kTool, in, reference});
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes bytes = readFile(reference);
    std::filesystem::remove(reference);
    return bytes;
}

ProcessResult shell(const std::string& script) {
    return runProcess({"/bin/sh", "-c", script});
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Paths that name a descriptor the caller opened: the bytes go through it,
// at its position and with its flags, and whatever it points at stays.
TEST(OutputEdgesTest, DescriptorPathsAreWrittenThroughNeverReplaced) {
    TempDir dir;
    const std::string in = dir.file("in.jpg");
    writeFile(in, exifJpeg());
    const std::string expected = textOf(normalizedBytes(in, dir));
    ASSERT_NE(expected, textOf(exifJpeg()));
    const std::string tool = quoted(kTool) + " " + quoted(in);
    const std::string log = quoted(dir.file("log.txt"));

    struct Case {
        const char* name;
        std::string script;  // run in `dir`; the result is in log.txt
        std::string before;  // log.txt before the run
        std::string after;
    };
    const Case cases[] = {
        {"/dev/stdout appended", tool + " /dev/stdout >> " + log, "hello\n", "hello\n" + expected},
        {"/dev/stdout then more output", "{ " + tool + " /dev/stdout; echo T; } > " + log, "old",
         expected + "T\n"},
        {"/dev/stderr appended", tool + " /dev/stderr 2>> " + log, "x", "x" + expected},
        {"/dev/fd/5", tool + " /dev/fd/5 5>> " + log, "y", "y" + expected},
        {"/proc/self/fd/6", tool + " /proc/self/fd/6 6>> " + log, "z", "z" + expected},
        {"/dev/stdout into a pipe", tool + " /dev/stdout | cat > " + log, "old", expected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.file("log.txt"), Bytes(c.before.begin(), c.before.end()));
        struct stat before;
        ASSERT_EQ(::stat(dir.file("log.txt").c_str(), &before), 0);
        const ProcessResult r = shell(c.script);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(textOf(readFile(dir.file("log.txt"))), c.after);
        // The same file, never one renamed over it.
        struct stat after;
        ASSERT_EQ(::stat(dir.file("log.txt").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"in.jpg", "log.txt"}));
    }

    // A descriptor that is not open is an output that cannot be written.
    const ProcessResult closed = runProcess({kTool, in, "/dev/fd/9"});
    EXPECT_EQ(closed.status, 3);
    EXPECT_EQ(closed.err, "cannot write output '/dev/fd/9': Bad file descriptor\n");
}

// Starts jpegnorm with its own signal dispositions reset (a test runner may
// ignore SIGINT or SIGHUP), output to /dev/null and an optional file size
// limit.
pid_t startJpegnorm(const std::string& in, const std::string& out, rlim_t fileSizeLimit = 0,
                    int ignoredSignal = 0) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
            ::signal(s, s == ignoredSignal ? SIG_IGN : SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (fileSizeLimit != 0) {
            struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        // -f: the old output the tests leave there is no output of `in`.
        ::execl(kTool.c_str(), kTool.c_str(), "-f", in.c_str(), out.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// 128 + the signal for a process killed by it, as a shell reports it.
int statusOf(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool hasTemporaryFile(const std::string& dir, const std::string& outName) {
    for (const std::string& name : entriesOf(dir)) {
        if (name.rfind("." + outName + ".", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Writes `exifJpeg(scanBytes)` piece by piece, so that the test stays small.
void writeLargeInput(const std::string& path, std::size_t scanBytes) {
    const Bytes small = exifJpeg();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(small.data(), 1, small.size() - 2, file);
    const Bytes chunk(1 << 20, 0x55);
    for (std::size_t left = scanBytes; left > 0;) {
        const std::size_t n = std::min(left, chunk.size());
        ASSERT_EQ(std::fwrite(chunk.data(), 1, n, file), n);
        left -= n;
    }
    std::fwrite(small.data() + small.size() - 2, 1, 2, file);
    ASSERT_EQ(std::fclose(file), 0);
}

TEST(OutputEdgesTest, SignalsRemoveTheTemporaryFileAndEndTheRunByTheSignal) {
    TempDir dir;
    const std::string in = dir.file("in.jpg");
    // Large enough that writing the output takes a while after the
    // temporary file appears.
    writeLargeInput(in, 400u << 20);
    const std::string out = dir.file("out.jpg");
    struct Case {
        int signalNumber;
        bool ignoredAtStart;  // as under nohup: the run goes on
    };
    for (const Case c :
         {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGHUP, true}}) {
        SCOPED_TRACE(std::string(strsignal(c.signalNumber)) + (c.ignoredAtStart ? " ignored" : ""));
        writeFile(out, {9, 9, 9});
        const pid_t pid = startJpegnorm(in, out, 0, c.ignoredAtStart ? c.signalNumber : 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool seen = false;
        while (!(seen = hasTemporaryFile(dir.path(), "out.jpg")) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(seen) << "no temporary file appeared";
        ::kill(pid, c.signalNumber);
        if (c.ignoredAtStart) {
            EXPECT_EQ(statusOf(pid), 0);
            // Whole: normalising the large input shrinks it as much as the small one.
            TempDir other;
            writeFile(other.file("small.jpg"), exifJpeg());
            const std::size_t shrink =
                exifJpeg().size() - normalizedBytes(other.file("small.jpg"), other).size();
            EXPECT_EQ(std::filesystem::file_size(out), std::filesystem::file_size(in) - shrink);
        } else {
            EXPECT_EQ(statusOf(pid), 128 + c.signalNumber);
            EXPECT_EQ(readFile(out), (Bytes{9, 9, 9}));
        }
        EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"in.jpg", "out.jpg"}));
    }
}

TEST(OutputEdgesTest, FileSizeLimitIsAFailedWriteWithStatus3) {
    TempDir dir;
    const std::string in = dir.file("in.jpg");
    writeFile(in, exifJpeg(256 * 1024));
    const std::string out = dir.file("out.jpg");
    writeFile(out, {9, 9, 9});
    // SIGXFSZ keeps its default action here: the tool ignores it itself.
    EXPECT_EQ(statusOf(startJpegnorm(in, out, 64 * 1024)), 3);
    EXPECT_EQ(readFile(out), (Bytes{9, 9, 9}));
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"in.jpg", "out.jpg"}));

    // The message names the reason.
    const ProcessResult r =
        shell("ulimit -f 64; exec " + quoted(kTool) + " -f " + quoted(in) + " " + quoted(out));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "cannot write output '" + out + "': File too large\n");
    EXPECT_EQ(readFile(out), (Bytes{9, 9, 9}));
}

TEST(OutputEdgesTest, NamesUpToTheFileSystemLimitWork) {
    TempDir dir;
    const std::string in = dir.file("in.jpg");
    writeFile(in, exifJpeg());
    const Bytes expected = normalizedBytes(in, dir);
    std::string utf8;  // 2-byte characters up to the limit
    while (utf8.size() + 2 + 4 <= 255) {
        utf8 += "\xC3\xA9";
    }
    utf8 += ".jpg";
    for (const std::string& name :
         {std::string(244, 'n') + ".jpg", std::string(251, 'n') + ".jpg", utf8}) {
        SCOPED_TRACE(name.size());
        const std::string out = dir.file(name);
        ProcessResult r = runProcess({kTool, in, out});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(out), expected);
        // In place too.
        writeFile(out, exifJpeg());
        r = runProcess({kTool, out, out});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(out), expected);
        EXPECT_EQ(entriesOf(dir.path()),
                  (std::vector<std::string>{in.substr(dir.path().size() + 1), name}));
        std::filesystem::remove(out);
    }
}

// In place, the photo keeps its owner, group, permissions and extended
// attributes.
TEST(OutputEdgesTest, InPlaceKeepsOwnerGroupAndExtendedAttributes) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another owner needs root";
    }
    TempDir dir;
    const std::string photo = dir.file("photo.jpg");
    writeFile(photo, exifJpeg());
    const Bytes expected = normalizedBytes(photo, dir);
    constexpr uid_t kOwner = 12345;
    constexpr gid_t kGroup = 23456;
    if (::chown(photo.c_str(), kOwner, kGroup) != 0) {
        // A user namespace without these ids mapped, or a file system
        // without owners.
        GTEST_SKIP() << "cannot give " << photo << " to " << kOwner << ":" << kGroup << ": "
                     << std::strerror(errno);
    }
    ASSERT_EQ(::chmod(photo.c_str(), 0640), 0);
    const std::string tag = "holiday";
    const bool withAttribute =
        ::setxattr(photo.c_str(), "user.photo.tag", tag.data(), tag.size(), 0) == 0;
    if (!withAttribute) {
        std::printf("extended attribute not checked: %s refuses user.* (%s)\n", dir.path().c_str(),
                    std::strerror(errno));
    }
    const ProcessResult r = runProcess({kTool, photo, photo});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(photo), expected);
    struct stat st;
    ASSERT_EQ(::stat(photo.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_gid, kGroup);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (withAttribute) {
        char value[64] = {};
        const ssize_t got = ::getxattr(photo.c_str(), "user.photo.tag", value, sizeof value);
        EXPECT_EQ(std::string(value, got > 0 ? static_cast<std::size_t>(got) : 0), tag);
    }
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"photo.jpg"});
}

// A user who may not give the file to its owner still gets the output, with
// a warning that says what was not kept.
TEST(OutputEdgesTest, OwnerThatCannotBeKeptIsAWarning) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to set up a file owned by another user";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string photo = dir.file("photo.jpg");
    writeFile(photo, exifJpeg());
    const Bytes expected = normalizedBytes(photo, dir);
    ASSERT_EQ(::chmod(photo.c_str(), 0666), 0);
    constexpr uid_t kNobody = 65534;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(dir.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(err, 2);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(126);
        }
        ::execl(kTool.c_str(), kTool.c_str(), photo.c_str(), photo.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const int status = statusOf(pid);
    if (status == 126) {
        GTEST_SKIP() << "cannot become user " << kNobody;
    }
    if (status == 127) {
        GTEST_SKIP() << "the tool cannot be run as nobody from " << kTool;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(textOf(readFile(dir.file("err.txt"))),
              "warning: " + photo + ": cannot keep owner 0 and group 0: Operation not permitted\n");
    EXPECT_EQ(readFile(photo), expected);
    struct stat st;
    ASSERT_EQ(::stat(photo.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// File bytes in a message never reach the terminal raw.
TEST(OutputEdgesTest, ByteOrderMarkIsShownEscaped) {
    TempDir dir;
    const Bytes image = minimalFrameHeader();
    const Bytes file =
        ByteBuilder()
            .marker(0xD8)
            .segment(0xE1,
                     ByteBuilder().text("Exif").u8(0).u8(0).u8(0x1B).text("c").u16be(42).u32be(
                         8))  // ESC c: resets a terminal
            .bytes(Bytes(image.begin() + 2, image.end()));
    writeFile(dir.file("in.jpg"), file);
    const ProcessResult r = runProcess({kTool, dir.file("in.jpg"), dir.file("out.jpg")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Warning: Wrong endian type('\\x1bc')!!\n");
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

}  // namespace

}  // namespace jpegnorm
