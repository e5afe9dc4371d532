// The promises every door keeps, through the executables: one file, the
// batch in place and into a directory, --check, jpegnorm-describe. Each test
// is a table of the doors a promise concerns; each case is judged by what
// lies on disk afterwards (bytes equal to the library's output, inodes,
// modes, attributes, leftover temporary files) and by the status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <thread>

#include "jpegnorm/jpegnorm.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

namespace fs = std::filesystem;

const std::string kTool = toolPath("jpegnorm");

Bytes normalized(const Bytes& input) {
    const Result r = normalize(std::span<const std::uint8_t>(input.data(), input.size()));
    EXPECT_TRUE(r.ok());
    return r.output;
}

// Runs `script` with bash; "$@" holds `args`.
ProcessResult shell(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> command = {"/bin/bash", "-c", script, "bash"};
    command.insert(command.end(), args.begin(), args.end());
    return runProcess(command);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every entry below `dir` whose name starts with a dot: a temporary file left.
std::vector<std::string> hiddenEntries(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().filename().string().front() == '.') {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// A camera-shaped file made `extra` bytes longer inside its scan data, so
// that writing it takes a while.
Bytes largeCameraFile(std::size_t extra) {
    Bytes bytes = cameraShapedJpeg();
    bytes.insert(bytes.end() - 2, extra, 0x55);
    return bytes;
}

std::vector<std::string> photoSet(const TempDir& dir, int count, const Bytes& bytes) {
    std::vector<std::string> paths;
    fs::create_directories(dir.file("photos"));
    for (int i = 0; i < count; ++i) {
        paths.push_back(dir.file("photos/p" + std::to_string(i) + ".jpg"));
        writeFile(paths.back(), bytes);
    }
    return paths;
}

// Sanitizer builds run the tool ten to fifty times slower: the tests that
// repeat a race run fewer rounds there.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

}  // namespace

// With standard output or error closed, no file the run opens takes its
// descriptor: every photo is exactly the library's output, and no message
// lands in one.
TEST(RunPromisesTest, ClosedStandardStreamsNeverReceiveAPhoto) {
    struct Case {
        const char* name;
        const char* redirect;
        std::vector<std::string> options;
        bool batch;
    };
    const Case cases[] = {
        {"batch, --json with standard output closed", ">&-", {"-i", "--json", "-j", "4"}, true},
        {"batch, -v with standard error closed", "2>&-", {"-i", "-v", "-j", "4"}, true},
        {"batch, both closed", ">&- 2>&-", {"-i", "-v", "--json", "-j", "4"}, true},
        {"one file in place, standard error closed", "2>&-", {"-v"}, false},
        {"one file in place, all three closed", "<&- >&- 2>&-", {"-v"}, false},
    };
    const Bytes input = cameraShapedJpeg();
    const Bytes expected = normalized(input);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::vector<std::string> photos = photoSet(dir, c.batch ? 12 : 1, input);
        std::vector<std::string> args = {kTool};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), photos.begin(), photos.end());
        if (!c.batch) {
            args.push_back(photos[0]);
        }
        const ProcessResult r = shell(std::string("exec \"$@\" ") + c.redirect, args);
        EXPECT_EQ(r.status, 0);
        for (const std::string& photo : photos) {
            EXPECT_EQ(readFile(photo), expected) << photo;
        }
        EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
    }
}

// No output replaces a file that is an input of the same run, whichever
// order the inputs come in; the file is refused before anything is written
// and the message names what it protected.
TEST(RunPromisesTest, AnOutputNeverReplacesAnotherInputOfTheRun) {
    const Bytes original = cameraShapedJpeg();
    Bytes other = cameraShapedJpeg();
    other.insert(other.end() - 2, 100, 0x11);  // another photo of the same name
    for (const bool importFirst : {false, true}) {
        SCOPED_TRACE(importFirst ? "import/x.jpg first" : "photos/x.jpg first");
        TempDir dir;
        fs::create_directories(dir.file("photos"));
        fs::create_directories(dir.file("import"));
        const std::string kept = dir.file("photos/x.jpg");
        const std::string incoming = dir.file("import/x.jpg");
        writeFile(kept, original);
        writeFile(incoming, other);
        const ino_t inode = statOf(kept).st_ino;
        std::vector<std::string> args = {kTool, "-o", dir.file("photos")};
        if (importFirst) {
            args.insert(args.end(), {incoming, kept});
        } else {
            args.insert(args.end(), {kept, incoming});
        }
        const ProcessResult r = runProcess(args);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(readFile(kept), original);
        EXPECT_EQ(statOf(kept).st_ino, inode);
        EXPECT_EQ(readFile(incoming), other);
        EXPECT_TRUE(contains(r.err, "jpegnorm: " + incoming + ": output '" + kept +
                                        "' is the input '" + kept + "' of this run"))
            << r.err;
        EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
    }
}

// Every replacement keeps the mode, owner, group and user.* attributes of the
// file it replaces: one file in place, one file over an older output, the
// batch in place and into a directory over older outputs.
TEST(RunPromisesTest, EveryReplacementKeepsModeOwnerGroupAndAttributes) {
    struct Case {
        const char* name;
        bool inPlace;
        bool batch;
    };
    const Case cases[] = {
        {"one file in place", true, false},
        {"one file over an older output", false, false},
        {"batch in place", true, true},
        {"batch into a directory over an older output", false, true},
    };
    const bool root = ::geteuid() == 0;
    const Bytes input = cameraShapedJpeg();
    const Bytes expected = normalized(input);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir.file("out"));
        const std::string in = dir.file("in.jpg");
        const std::string out = c.inPlace ? in : dir.file("out/in.jpg");
        writeFile(in, input);
        if (!c.inPlace) {
            writeFile(out, input);  // an older output: the input's scans
        }
        ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
        const bool owned = root && ::chown(out.c_str(), 12345, 23456) == 0;
        const std::string tag = "holiday";
        if (::setxattr(out.c_str(), "user.photo.tag", tag.data(), tag.size(), 0) != 0) {
            GTEST_SKIP() << dir.path() << " takes no user.* attributes: " << std::strerror(errno);
        }
        std::vector<std::string> args = {kTool};
        if (c.batch) {
            args.insert(args.end(), {c.inPlace ? "-i" : "-o", c.inPlace ? in : dir.file("out")});
            if (!c.inPlace) {
                args.push_back(in);
            }
        } else {
            args.insert(args.end(), {in, out});
        }
        const ProcessResult r = runProcess(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readFile(out), expected);
        const struct stat st = statOf(out);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (owned) {
            EXPECT_EQ(st.st_uid, 12345u);
            EXPECT_EQ(st.st_gid, 23456u);
        }
        char value[64] = {};
        const ssize_t got = ::getxattr(out.c_str(), "user.photo.tag", value, sizeof value);
        EXPECT_EQ(std::string(value, got > 0 ? static_cast<std::size_t>(got) : 0), tag);
        EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
    }
}

// Another program that saves the input while a run rewrites it in place
// (a new file renamed over it) never loses its edit: the run fails with
// status 1, or the edit came after the run and stands over its output.
TEST(RunPromisesTest, AnEditMadeDuringTheRunIsNeverLost) {
    constexpr int kRounds = 6;
    const Bytes input = largeCameraFile(24u << 20);
    const Bytes edit = cameraShapedJpeg();
    for (const bool batch : {false, true}) {
        int refused = 0;
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE((batch ? "batch -i, round " : "one file in place, round ") +
                         std::to_string(round));
            TempDir dir;
            const std::string photo = dir.file("photo.jpg");
            writeFile(photo, input);
            std::atomic<bool> finished = false;
            std::thread editor([&] {
                // As soon as the run writes its temporary file.
                while (!finished && hiddenEntries(dir.path()).empty()) {
                    std::this_thread::yield();
                }
                writeFile(dir.file("edit.tmp"), edit);
                ::rename(dir.file("edit.tmp").c_str(), photo.c_str());
            });
            const ProcessResult r =
                batch ? runProcess({kTool, "-i", photo}) : runProcess({kTool, photo, photo});
            finished = true;
            editor.join();
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
            refused += r.status == 1;
            EXPECT_EQ(readFile(photo), edit);
            EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
            if (r.status == 1) {
                EXPECT_TRUE(contains(r.err, "input changed while it was read")) << r.err;
            }
        }
        EXPECT_GT(refused, 0) << "no round caught the run between its read and its rename";
    }
}

// A file that is normalised already is not rewritten in place: it keeps its
// inode, times and attributes, and the report says "unchanged"; into a
// directory it is still written.
TEST(RunPromisesTest, AnUnchangedFileIsLeftAloneInPlace) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool batch;
    };
    const Case cases[] = {
        {"one file", {"--json"}, false},
        {"batch in place", {"--json", "-i"}, true},
    };
    const Bytes done = normalized(cameraShapedJpeg());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string photo = dir.file("photo.jpg");
        writeFile(photo, done);
        const struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
        const struct stat before = statOf(photo);
        std::vector<std::string> args = {kTool};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(photo);
        if (!c.batch) {
            args.push_back(photo);
        }
        const ProcessResult r = runProcess(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "\"result\":\"unchanged\"")) << r.out;
        const struct stat after = statOf(photo);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        EXPECT_EQ(readFile(photo), done);
    }
    TempDir dir;
    writeFile(dir.file("photo.jpg"), done);
    const ProcessResult into =
        runProcess({kTool, "--json", "-o", dir.file("out"), dir.file("photo.jpg")});
    EXPECT_EQ(into.status, 0) << into.err;
    EXPECT_TRUE(contains(into.out, "\"result\":\"written\"")) << into.out;
    EXPECT_EQ(readFile(dir.file("out/photo.jpg")), done);
}

// In place, a file that normalising leaves as it is costs a read: the
// equality is found in memory, and no file is created, written, chmodded,
// renamed or removed (as strace sees the run), one file and batch alike.
TEST(RunPromisesTest, AnUnchangedFileCostsARead) {
    const std::string strace = checkerPath("strace");
    if (strace.empty()) {
        if (inCi()) {
            FAIL() << "strace is missing";
        }
        GTEST_SKIP() << "strace is missing";
    }
    if (runProcess({strace, "-qq", "-o", "/dev/null", "/bin/true"}).status != 0) {
        GTEST_SKIP() << "this environment does not let strace trace a child";
    }
    const Bytes done = normalized(cameraShapedJpeg());
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batch in place" : "one file in place");
        TempDir dir;
        const std::string photo = dir.file("photo.jpg");
        writeFile(photo, done);
        const std::string log = dir.file("trace.log");
        std::vector<std::string> args = {strace,
                                         "-f",
                                         "-qq",
                                         "-o",
                                         log,
                                         "-E",
                                         "ASAN_OPTIONS=detect_leaks=0",
                                         "-e",
                                         "trace=%file,%desc",
                                         kTool};
        if (batch) {
            args.insert(args.end(), {"-i", photo});
        } else {
            args.insert(args.end(), {photo, photo});
        }
        const ProcessResult r = runProcess(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const Bytes traced = readFile(log);
        const std::string calls(traced.begin(), traced.end());
        EXPECT_TRUE(contains(calls, photo)) << "the trace does not show the run";
        for (const char* made :
             {"O_CREAT", "O_TMPFILE", "fchmod(", "unlink", "rename", "linkat(", "ftruncate("}) {
            EXPECT_FALSE(contains(calls, made)) << made << " in\n" << calls;
        }
        EXPECT_EQ(readFile(photo), done);
        std::filesystem::remove(log);
        EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
    }
}

// A signal during a parallel batch in place: every temporary file goes,
// every photo is its original or its output, and the status is the
// signal's.
TEST(RunPromisesTest, ASignalLeavesNoTemporaryFile) {
    constexpr int kRounds = kSanitized ? 3 : 10;
    const Bytes input = largeCameraFile(2u << 20);
    const Bytes expected = normalized(input);
    int signalled = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        // Enough files that a batch on an idle machine still runs when the
        // signal comes: the promise is tested only on rounds it interrupts.
        const std::vector<std::string> photos = photoSet(dir, 120, input);
        std::vector<std::string> args = {kTool, "-i", "-j", "4"};
        args.insert(args.end(), photos.begin(), photos.end());
        // The signal after 2 to 47 ms, while the workers write.
        const int milliseconds = 2 + round * 5 % 45;
        const std::string delay = (milliseconds < 10 ? "0.00" : "0.0") + std::to_string(milliseconds);
        std::vector<std::string> script = {delay};
        script.insert(script.end(), args.begin(), args.end());
        const ProcessResult r =
            shell("d=$1; shift; \"$@\" & p=$!; sleep $d; kill -TERM $p; wait $p; exit $?", script);
        EXPECT_TRUE(r.status == 143 || r.status == 0) << r.status << r.err;
        signalled += r.status == 143;
        EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
        for (const std::string& photo : photos) {
            const Bytes now = readFile(photo);
            EXPECT_TRUE(now == input || now == expected) << photo;
        }
    }
    EXPECT_GT(signalled, 0) << "no round was still running when the signal came";
}

// A reader of the reports that goes away ends the batch as a failed write:
// status 3, no temporary file, every photo whole. With SIGPIPE ignored by
// the caller, one file written into a closed pipe says why ("Broken pipe").
TEST(RunPromisesTest, AReaderThatGoesAwayEndsTheRunAsAFailedWrite) {
    const Bytes input = largeCameraFile(1u << 20);
    const Bytes expected = normalized(input);
    TempDir dir;
    const std::vector<std::string> photos = photoSet(dir, 60, input);
    std::vector<std::string> args = {kTool, "-i", "--json", "-j", "4"};
    args.insert(args.end(), photos.begin(), photos.end());
    // The reader closes its end at once: the batch's first report already
    // finds no reader, however fast it runs.
    const ProcessResult batch = shell("\"$@\" | { exec 0<&-; }; exit ${PIPESTATUS[0]}", args);
    EXPECT_EQ(batch.status, 3) << batch.err;
    EXPECT_TRUE(contains(batch.err, "cannot write the report on standard output: Broken pipe"))
        << batch.err;
    EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
    for (const std::string& photo : photos) {
        const Bytes now = readFile(photo);
        EXPECT_TRUE(now == input || now == expected) << photo;
    }

    for (const char* ignore : {"", "trap '' PIPE; "}) {
        SCOPED_TRACE(*ignore != '\0' ? "SIGPIPE ignored" : "SIGPIPE as it comes");
        const ProcessResult single =
            shell(std::string(ignore) + "\"$@\" | head -c 1 > /dev/null; exit ${PIPESTATUS[0]}",
                  {kTool, photos[0], "-"});
        EXPECT_EQ(single.status, 3) << single.err;
        EXPECT_TRUE(contains(single.err, "cannot write output '-': Broken pipe")) << single.err;
    }
}

// Into a directory, hard links and symbolic links to files are names like
// any other: each gets its output; a link to no file says why it gets none.
TEST(RunPromisesTest, EveryNameOfAWalkGetsItsOutput) {
    TempDir dir;
    fs::create_directories(dir.file("lib"));
    const Bytes input = cameraShapedJpeg();
    writeFile(dir.file("lib/a.jpg"), input);
    ASSERT_EQ(::link(dir.file("lib/a.jpg").c_str(), dir.file("lib/hard.jpg").c_str()), 0);
    ASSERT_EQ(::symlink("a.jpg", dir.file("lib/soft.jpg").c_str()), 0);
    ASSERT_EQ(::symlink("missing.jpg", dir.file("lib/dangling.jpg").c_str()), 0);
    const ProcessResult r = runProcess({kTool, "-r", "-o", dir.file("out"), dir.file("lib")});
    EXPECT_EQ(r.status, 1) << r.err;
    for (const char* name : {"a.jpg", "hard.jpg", "soft.jpg"}) {
        EXPECT_EQ(readFile(dir.file("out/") + name), normalized(input)) << name;
    }
    EXPECT_FALSE(fileExists(dir.file("out/dangling.jpg")));
    EXPECT_TRUE(contains(r.err, dir.file("lib/dangling.jpg") +
                                    ": cannot open input: a symbolic link to no regular file"))
        << r.err;

    // In place every name is an item too, and a file is rewritten once:
    // its other names are reported as "same-file" and name the output, a
    // hard link staying a hard link. So --check right after finds nothing.
    const ProcessResult inPlace = runProcess({kTool, "-r", "-i", "--json", dir.file("lib")});
    // One object per name, then the batch's totals.
    EXPECT_EQ(std::count(inPlace.out.begin(), inPlace.out.end(), '\n'), 5) << inPlace.out;
    EXPECT_NE(inPlace.out.find("\n{\"summary\":{\"files\":4,"), std::string::npos) << inPlace.out;
    for (const char* name : {"hard.jpg", "soft.jpg"}) {
        EXPECT_TRUE(contains(inPlace.out, "{\"input\":\"" + dir.file("lib/") + name +
                                              "\",\"output\":\"" + dir.file("lib/") + name +
                                              "\",\"status\":0,\"result\":\"same-file\""))
            << inPlace.out;
    }
    EXPECT_EQ(readFile(dir.file("lib/a.jpg")), normalized(input));
    EXPECT_EQ(statOf(dir.file("lib/hard.jpg")).st_ino, statOf(dir.file("lib/a.jpg")).st_ino);
    EXPECT_EQ(statOf(dir.file("lib/a.jpg")).st_nlink, 2u);
    EXPECT_TRUE(fs::is_symlink(dir.file("lib/soft.jpg")));
    EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
    const ProcessResult check = runProcess({kTool, "--check", dir.file("lib/a.jpg"),
                                            dir.file("lib/hard.jpg"), dir.file("lib/soft.jpg")});
    EXPECT_EQ(check.status, 0) << check.out;

    // The first name a symbolic link, a hard link in another directory: the
    // link is made to the file, not to the symbolic link.
    TempDir other;
    fs::create_directories(other.file("sub"));
    writeFile(other.file("a.jpg"), input);
    ASSERT_EQ(::link(other.file("a.jpg").c_str(), other.file("sub/h.jpg").c_str()), 0);
    ASSERT_EQ(::symlink("a.jpg", other.file("s.jpg").c_str()), 0);
    const ProcessResult linkFirst = runProcess(
        {kTool, "-i", other.file("s.jpg"), other.file("sub/h.jpg"), other.file("a.jpg")});
    EXPECT_EQ(linkFirst.status, 0) << linkFirst.err;
    EXPECT_FALSE(fs::is_symlink(other.file("sub/h.jpg")));
    EXPECT_EQ(statOf(other.file("sub/h.jpg")).st_ino, statOf(other.file("a.jpg")).st_ino);
    EXPECT_EQ(readFile(other.file("sub/h.jpg")), normalized(input));
    EXPECT_EQ(hiddenEntries(other.path()), std::vector<std::string>{});
}

// A run killed outright (SIGKILL: no cleanup) leaves at most the temporary
// of the file it was writing; the next run on that file removes it (no live
// run holds its lock) without listing the directory, and nothing is left.
TEST(RunPromisesTest, TheNextRunRemovesWhatAKilledRunLeft) {
    const Bytes input = largeCameraFile(48u << 20);
    bool killed = false;
    for (int round = 0; round < 5 && !killed; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        const std::string photo = dir.file("photo.jpg");
        writeFile(photo, input);
        // Killed once its temporary file holds bytes, if it is still running.
        const ProcessResult run = shell(
            "d=$1; shift; \"$@\" & p=$!; "
            "while kill -0 $p 2>/dev/null && [ -z \"$(find \"$d\" -name '.*' -size +0)\" ]; do "
            ":; done; "
            "kill -KILL $p 2>/dev/null; wait $p; exit $?",
            {dir.path(), kTool, "-i", photo});
        if (run.status != 137) {
            EXPECT_EQ(run.status, 0) << run.err;  // finished before the kill
            continue;
        }
        killed = true;
        const std::string left = dir.file(".photo.jpg.jpegnorm-tmp");
        ASSERT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{left});
        EXPECT_EQ(readFile(photo), input);
        // The next run comes a while later: a file written in the last
        // seconds may still be a live run's, and is left to it.
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, left.c_str(), old, 0), 0);
        const ProcessResult next = runProcess({kTool, "-i", photo});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(readFile(photo), normalized(input));
        EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
    }
    EXPECT_TRUE(killed) << "no round was still running when its temporary file showed";
}

// An existing output the caller may not write is refused (status 3) and left
// as it was, unless it is the input rewritten in place, which keeps its
// mode. Run as an ordinary user: root may write any file, as it may with cp.
TEST(RunPromisesTest, AWriteProtectedOutputIsRefused) {
    constexpr uid_t kUser = 65534;
    const bool root = ::geteuid() == 0;
    const Bytes input = cameraShapedJpeg();
    struct Case {
        const char* name;
        bool batch;
        bool inPlace;
        int status;
    };
    const Case cases[] = {
        {"one file over a protected output", false, false, 3},
        {"batch into a directory over a protected output", true, false, 3},
        {"one file in place on a protected input", false, true, 0},
        {"batch in place on a protected input", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir.file("out"));
        const std::string in = dir.file("in.jpg");
        const std::string out = c.inPlace ? in : dir.file("out/in.jpg");
        writeFile(in, input);
        const Bytes old = {9, 9, 9};
        if (!c.inPlace) {
            writeFile(out, old);
        }
        ASSERT_EQ(::chmod(out.c_str(), 0444), 0);
        std::vector<std::string> args;
        if (root) {
            // The work is the user's: their directories, their files.
            for (const std::string& path : {dir.path(), dir.file("out"), in, out}) {
                ASSERT_EQ(::chown(path.c_str(), kUser, kUser), 0);
            }
            args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
            if (!fileExists(args[0])) {
                GTEST_SKIP() << "running as another user needs setpriv (util-linux)";
            }
        }
        args.push_back(kTool);
        if (c.batch) {
            args.insert(args.end(), {c.inPlace ? "-i" : "-o"});
            if (!c.inPlace) {
                args.push_back(dir.file("out"));
            }
            args.push_back(in);
        } else {
            args.insert(args.end(), {in, out});
        }
        const ProcessResult r = runProcess(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(readFile(out), c.inPlace ? normalized(input) : old);
        EXPECT_EQ(statOf(out).st_mode & 07777, 0444u);
        if (!c.inPlace) {
            EXPECT_TRUE(contains(r.err, "output '" + out + "' is write-protected")) << r.err;
        }
        EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
    }
}

// A photo only its owner may read gives outputs only its owner may read, as
// cp gives them; an older output keeps its own mode.
TEST(RunPromisesTest, NewOutputsTakeTheInputsPermissions) {
    const Bytes input = cameraShapedJpeg();
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batch into a directory" : "one file");
        TempDir dir;
        const std::string in = dir.file("in.jpg");
        writeFile(in, input);
        ASSERT_EQ(::chmod(in.c_str(), 0600), 0);
        const std::string out = batch ? dir.file("out/in.jpg") : dir.file("new.jpg");
        const ProcessResult r =
            batch ? runProcess({kTool, "-o", dir.file("out"), in}) : runProcess({kTool, in, out});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(statOf(out).st_mode & 07777, 0600u);
    }
}

// A descriptor the caller opened is written through and never re-dated:
// -p gives times only to a file the run replaces.
TEST(RunPromisesTest, PreserveLeavesADescriptorsFileItsOwnTimes) {
    TempDir dir;
    const std::string in = dir.file("in.jpg");
    writeFile(in, cameraShapedJpeg());
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), old, 0), 0);
    const std::string log = dir.file("log");
    writeFile(log, {'T', '\n'});
    const ProcessResult appended =
        shell("\"$1\" -p \"$2\" /dev/stdout >> \"$3\"", {kTool, in, log});
    EXPECT_EQ(appended.status, 0) << appended.err;
    EXPECT_NE(statOf(log).st_mtim.tv_sec, 1000000000);
    const Bytes written = readFile(log);
    Bytes expected = {'T', '\n'};
    const Bytes output = normalized(cameraShapedJpeg());
    expected.insert(expected.end(), output.begin(), output.end());
    EXPECT_EQ(written, expected);
}

// Two descriptions into one directory at once never mix: the second waits
// for the first, and the directory holds one whole description, whose
// tree.xml names exactly the side files beside it.
TEST(RunPromisesTest, ConcurrentDescriptionsIntoOneDirectoryNeverMix) {
    constexpr int kRounds = 15;
    TempDir dir;
    const std::string first = dir.file("first.jpg");
    const std::string second = dir.file("second.jpg");
    writeFile(first, cameraShapedJpeg());
    writeFile(second, minimalFrameHeader());
    const std::string describe = toolPath("jpegnorm-describe");
    ASSERT_EQ(runProcess({describe, first, dir.file("alone1")}).status, 0);
    ASSERT_EQ(runProcess({describe, second, dir.file("alone2")}).status, 0);
    const Bytes xml1 = readFile(dir.file("alone1/tree.xml"));
    const Bytes xml2 = readFile(dir.file("alone2/tree.xml"));
    const auto namesIn = [](const std::string& directory) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> names1 = namesIn(dir.file("alone1"));
    const std::vector<std::string> names2 = namesIn(dir.file("alone2"));
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string shared = dir.file("shared" + std::to_string(round));
        const ProcessResult r = shell(
            "\"$1\" \"$2\" \"$4\" & \"$1\" \"$3\" \"$4\"; s=$?; wait $!; "
            "exit $(( s | $? ))",
            {describe, first, second, shared});
        EXPECT_EQ(r.status, 0) << r.err;
        const Bytes xml = readFile(shared + "/tree.xml");
        EXPECT_TRUE(xml == xml1 || xml == xml2);
        EXPECT_EQ(namesIn(shared), xml == xml1 ? names1 : names2);
    }
}

// Names carry no control bytes to the terminal in any form of report: the
// one-file messages, the --check list, the batch's messages, the describe
// command's.
TEST(RunPromisesTest, ControlBytesOfNamesAreEscapedInEveryForm) {
    TempDir dir;
    const std::string evil = dir.file("a\x1b[31m.jpg");
    writeFile(evil, cameraShapedJpeg());
    const std::string missing = dir.file("nodir\x1b[31m/x.jpg");
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"one file, missing input", {kTool, missing, dir.file("out.jpg")}},
        {"one file, output in a missing directory", {kTool, evil, missing}},
        {"--check list", {kTool, "--check", evil}},
        {"batch message", {kTool, "-i", missing}},
        {"describe, missing input", {toolPath("jpegnorm-describe"), missing, dir.file("d")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = runProcess(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ((r.out + r.err).find('\x1b'), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, "\\x1b[31m")) << r.out << r.err;
    }
}

// A tree deeper than any call stack would hold is walked whole.
TEST(RunPromisesTest, ADeepTreeIsWalkedWhole) {
    constexpr int kDepth = 1500;
    TempDir dir;
    std::string path = dir.file("t");
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    for (int i = 0; i < kDepth; ++i) {
        path += "/d";
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << std::strerror(errno);
    }
    writeFile(path + "/x.jpg", cameraShapedJpeg());
    const ProcessResult r =
        shell("ulimit -s 256; exec \"$@\"", {kTool, "--check", "-r", dir.file("t")});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.out, path + "/x.jpg\n");
}

// An input larger than memory allows is a failed load with its status,
// never an abort: from a pipe and from a file.
TEST(RunPromisesTest, AnInputBeyondMemoryIsAFailedLoad) {
    if (kSanitized) {
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
    }
    TempDir dir;
    const std::string big = dir.file("big.jpg");
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{600} << 20), 0);
        ::close(fd);
    }
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"one file from a pipe",
         "ulimit -v 300000; head -c 600M /dev/zero | \"$@\"",
         {kTool, "-", dir.file("out.jpg")}},
        {"one file from a file", "ulimit -v 300000; exec \"$@\"", {kTool, big, dir.file("o.jpg")}},
        {"batch", "ulimit -v 300000; exec \"$@\"", {kTool, "-o", dir.file("out"), big}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = shell(c.script, c.args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.out + r.err, "Error(2)!")) << r.out;
        EXPECT_TRUE(contains(r.err, "Cannot allocate memory")) << r.err;
    }
}

// The one-file form says why an input cannot be read, and reports with -v
// and --json as the batch does.
TEST(RunPromisesTest, OneFileSaysWhyAndReportsLikeTheBatch) {
    TempDir dir;
    fs::create_directories(dir.file("folder"));
    struct Case {
        const char* name;
        std::string input;
        std::string reason;
    };
    const Case cases[] = {
        {"a directory", dir.file("folder"), "Is a directory"},
        {"a missing file", dir.file("missing.jpg"), "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = runProcess({kTool, c.input, dir.file("out.jpg")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Error(1)!\nfile '" + c.input + "' cannot open!\n");
        EXPECT_EQ(r.err, "cannot open input: " + c.reason + "\n");
        EXPECT_FALSE(fileExists(dir.file("out.jpg")));
        // With --json, standard output carries the report alone.
        const ProcessResult json = runProcess({kTool, "--json", c.input, dir.file("out.jpg")});
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(json.out.rfind("{\"input\":", 0), 0u) << json.out;
        EXPECT_TRUE(contains(json.out, "\"status\":1,\"result\":\"unreadable\"")) << json.out;
        EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << json.out;
        EXPECT_EQ(json.err, "Error(1)!\ncannot open input: " + c.reason + "\nfile '" + c.input +
                                "' cannot open!\n");
    }
    const Bytes input = cameraShapedJpeg();
    writeFile(dir.file("in.jpg"), input);
    const ProcessResult r =
        runProcess({kTool, "-v", "--json", dir.file("in.jpg"), dir.file("out.jpg")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string sizes =
        std::to_string(input.size()) + " -> " + std::to_string(normalized(input).size());
    EXPECT_EQ(r.err, "jpegnorm: " + dir.file("in.jpg") + ": " + sizes +
                         " bytes; left out IPTC, thumbnail, comment (--keep "
                         "iptc,thumbnail,comment)\n");
    EXPECT_TRUE(contains(r.out, "{\"input\":\"" + dir.file("in.jpg") + "\",\"output\":\"" +
                                    dir.file("out.jpg") + "\",\"status\":0,\"result\":\"written\""))
        << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
}

}  // namespace jpegnorm
