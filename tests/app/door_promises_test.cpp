// Every door keeps every promise: each promise is one case below, and each
// case runs through every door of the C++ side: the one-file command, the
// command's batch, normalizeFile and normalizeBatch. Each door runs in a
// child process of its own (the commands by exec, the library calls in the
// forked child), so that signals, closed streams and another user apply to
// it alone; the case judges what lies on disk afterwards and the status.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <thread>

#include "jpegnorm/files.h"
#include "jpegnorm/jpegnorm.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

namespace fs = std::filesystem;

const std::string kTool = toolPath("jpegnorm");
constexpr uid_t kUser = 65534;

Bytes normalized(const Bytes& input) {
    const Result r = normalize(std::span<const std::uint8_t>(input.data(), input.size()));
    EXPECT_TRUE(r.ok());
    return r.output;
}

Bytes largeCameraFile(std::size_t extra) {
    Bytes bytes = cameraShapedJpeg();
    bytes.insert(bytes.end() - 2, extra, 0x55);
    return bytes;
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// Every entry below `dir` whose name starts with a dot: a temporary left.
std::vector<std::string> hiddenEntries(const std::string& dir) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().front() == '.') {
            found.push_back(it->path().string());
        }
    }
    return found;
}

// How a door is asked: over each input in place, or from the inputs into
// `out` (a file for the one-file forms, a directory for the batches).
struct Request {
    std::vector<std::string> inputs;
    std::string out;  // empty: in place
};

// What the child does before the door runs.
struct ChildSetup {
    bool closeStreams = false;  // 0, 1 and 2 closed
    bool asUser = false;        // an ordinary user's (kUser's) rights
};

struct Door {
    const char* name;
    bool batch;
    // In the child: runs the request and ends the process with its status.
    std::function<void(const Request&)> run;
};

[[noreturn]] void execTool(std::vector<std::string> args) {
    args.insert(args.begin(), kTool);
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    ::execv(kTool.c_str(), argv.data());
    ::_exit(127);
}

// While a library call runs with the standard streams closed, the program
// around it prints: none of it may land in a file the call writes.
class Chatter {
  public:
    Chatter()
        : thread_([this] {
              while (!done_) {
                  (void)!::write(STDOUT_FILENO, "noise\n", 6);
                  (void)!::write(STDERR_FILENO, "noise\n", 6);
              }
          }) {}
    ~Chatter() {
        done_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

const Door kDoors[] = {
    {"command, one file", false,
     [](const Request& r) {
         execTool({r.inputs[0], r.out.empty() ? r.inputs[0] : r.out});
     }},
    {"command, batch", true,
     [](const Request& r) {
         std::vector<std::string> args = {"-j", "4"};
         if (r.out.empty()) {
             args.push_back("-i");
         } else {
             args.insert(args.end(), {"-o", r.out});
         }
         args.insert(args.end(), r.inputs.begin(), r.inputs.end());
         execTool(args);
     }},
    {"normalizeFile", false,
     [](const Request& r) {
         const Chatter chatter;
         const Result result = normalizeFile(r.inputs[0], r.out.empty() ? r.inputs[0] : r.out);
         ::_exit(static_cast<int>(result.status));
     }},
    {"normalizeBatch", true,
     [](const Request& r) {
         const Chatter chatter;
         BatchOptions options;
         options.jobs = 4;
         if (!r.out.empty()) {
             options.mode = BatchOptions::Mode::OutputDirectory;
             options.outputDirectory = r.out;
         }
         const std::vector<fs::path> paths(r.inputs.begin(), r.inputs.end());
         ::_exit(normalizeBatch(paths, options).status);
     }},
};

pid_t start(const Door& door, const Request& request, const ChildSetup& setup = {}) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
        ::signal(s, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    ::close(devnull);
    if (setup.closeStreams) {
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
            ::close(fd);
        }
    }
    if (setup.asUser && (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
                         ::setresuid(kUser, kUser, kUser) != 0)) {
        ::_exit(126);
    }
    door.run(request);
    ::_exit(127);
}

// 128 + the signal for a process killed by it, as a shell reports it.
int finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int runDoor(const Door& door, const Request& request, const ChildSetup& setup = {}) {
    return finish(start(door, request, setup));
}

// The photos of a case: `count` copies of `bytes` in `dir`/photos.
std::vector<std::string> photoSet(const TempDir& dir, int count, const Bytes& bytes) {
    std::vector<std::string> paths;
    fs::create_directories(dir.file("photos"));
    for (int i = 0; i < count; ++i) {
        paths.push_back(dir.file("photos/p" + std::to_string(i) + ".jpg"));
        writeFile(paths.back(), bytes);
    }
    return paths;
}

}  // namespace

// An output never replaces another photo: the one-file forms refuse an
// existing output that is not an output of their input, the batches one
// that is an input of the same run, in either order.
TEST(DoorPromisesTest, AnOutputNeverReplacesAnotherPhoto) {
    const Bytes original = cameraShapedJpeg();
    Bytes other = cameraShapedJpeg();
    other.insert(other.end() - 2, 100, 0x11);
    for (const Door& door : kDoors) {
        for (const bool importFirst : {false, true}) {
            SCOPED_TRACE(std::string(door.name) + (importFirst ? ", import first" : ""));
            TempDir dir;
            fs::create_directories(dir.file("photos"));
            fs::create_directories(dir.file("import"));
            const std::string kept = dir.file("photos/x.jpg");
            const std::string incoming = dir.file("import/x.jpg");
            writeFile(kept, original);
            writeFile(incoming, other);
            const ino_t inode = statOf(kept).st_ino;
            Request request;
            if (door.batch) {
                request.inputs = importFirst ? std::vector<std::string>{incoming, kept}
                                             : std::vector<std::string>{kept, incoming};
                request.out = dir.file("photos");
            } else {
                request.inputs = {incoming};
                request.out = kept;
            }
            EXPECT_EQ(runDoor(door, request), 3);
            EXPECT_EQ(readFile(kept), original);
            EXPECT_EQ(statOf(kept).st_ino, inode);
            EXPECT_EQ(readFile(incoming), other);
            EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
            if (!door.batch) {
                break;  // one order only
            }
        }
    }
}

// In place, the file keeps its mode, owner, group and user.* attributes.
TEST(DoorPromisesTest, ModeOwnerGroupAndAttributesAreKept) {
    const bool root = ::geteuid() == 0;
    const Bytes input = cameraShapedJpeg();
    for (const Door& door : kDoors) {
        SCOPED_TRACE(door.name);
        TempDir dir;
        const std::string photo = dir.file("in.jpg");
        writeFile(photo, input);
        ASSERT_EQ(::chmod(photo.c_str(), 0640), 0);
        const bool owned = root && ::chown(photo.c_str(), 12345, 23456) == 0;
        const std::string tag = "holiday";
        if (::setxattr(photo.c_str(), "user.photo.tag", tag.data(), tag.size(), 0) != 0) {
            GTEST_SKIP() << dir.path() << " takes no user.* attributes: " << std::strerror(errno);
        }
        EXPECT_EQ(runDoor(door, {{photo}, ""}), 0);
        EXPECT_EQ(readFile(photo), normalized(input));
        const struct stat st = statOf(photo);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (owned) {
            EXPECT_EQ(st.st_uid, 12345u);
            EXPECT_EQ(st.st_gid, 23456u);
        }
        char value[64] = {};
        const ssize_t got = ::getxattr(photo.c_str(), "user.photo.tag", value, sizeof value);
        EXPECT_EQ(std::string(value, got > 0 ? static_cast<std::size_t>(got) : 0), tag);
        EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
    }
}

// An edit another program saves (a new file renamed over the input) while
// the door rewrites it in place is never lost: the door fails with status 1,
// or the edit came after it and stands over its output.
TEST(DoorPromisesTest, AnEditSavedMidRunIsKept) {
    constexpr int kRounds = 5;
    const Bytes input = largeCameraFile(24u << 20);
    const Bytes edit = cameraShapedJpeg();
    for (const Door& door : kDoors) {
        int refused = 0;
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::string(door.name) + ", round " + std::to_string(round));
            TempDir dir;
            const std::string photo = dir.file("photo.jpg");
            writeFile(photo, input);
            const pid_t pid = start(door, {{photo}, ""});
            while (hiddenEntries(dir.path()).empty() && ::waitpid(pid, nullptr, WNOHANG) == 0) {
                std::this_thread::yield();
            }
            writeFile(dir.file("edit.tmp"), edit);
            ::rename(dir.file("edit.tmp").c_str(), photo.c_str());
            const int status = finish(pid);
            EXPECT_TRUE(status == 0 || status == 1) << status;
            refused += status == 1;
            EXPECT_EQ(readFile(photo), edit);
            EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
        }
        EXPECT_GT(refused, 0) << door.name << ": no round caught the run before its rename";
    }
}

// In place, a file normalised already is left as it is: inode, times.
TEST(DoorPromisesTest, AnUnchangedFileIsLeftAlone) {
    const Bytes done = normalized(cameraShapedJpeg());
    for (const Door& door : kDoors) {
        SCOPED_TRACE(door.name);
        TempDir dir;
        const std::string photo = dir.file("photo.jpg");
        writeFile(photo, done);
        const struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
        const struct stat before = statOf(photo);
        EXPECT_EQ(runDoor(door, {{photo}, ""}), 0);
        const struct stat after = statOf(photo);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        EXPECT_EQ(readFile(photo), done);
    }
}

// A symbolic link given as the file stays a link: the file it names is
// replaced.
TEST(DoorPromisesTest, ASymbolicLinkStaysALink) {
    const Bytes input = cameraShapedJpeg();
    for (const Door& door : kDoors) {
        SCOPED_TRACE(door.name);
        TempDir dir;
        writeFile(dir.file("real.jpg"), input);
        fs::create_symlink("real.jpg", dir.file("link.jpg"));
        EXPECT_EQ(runDoor(door, {{dir.file("link.jpg")}, ""}), 0);
        EXPECT_TRUE(fs::is_symlink(dir.file("link.jpg")));
        EXPECT_EQ(readFile(dir.file("real.jpg")), normalized(input));
        EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
    }
}

// An existing output the caller may not write is refused (status 3) and
// left as it was. As an ordinary user: root may write any file.
TEST(DoorPromisesTest, AWriteProtectedOutputIsRefused) {
    const bool root = ::geteuid() == 0;
    const Bytes input = cameraShapedJpeg();
    for (const Door& door : kDoors) {
        SCOPED_TRACE(door.name);
        TempDir dir;
        fs::create_directories(dir.file("out"));
        const std::string in = dir.file("in.jpg");
        const std::string out = dir.file("out/in.jpg");
        writeFile(in, input);
        writeFile(out, input);  // an older output: the input's scans
        ASSERT_EQ(::chmod(out.c_str(), 0444), 0);
        if (root) {
            for (const std::string& path : {dir.path(), dir.file("out"), in, out}) {
                ASSERT_EQ(::chown(path.c_str(), kUser, kUser), 0);
            }
        }
        Request request{{in}, door.batch ? dir.file("out") : out};
        ChildSetup setup;
        setup.asUser = root;
        EXPECT_EQ(runDoor(door, request, setup), 3);
        EXPECT_EQ(readFile(out), input);
        EXPECT_EQ(statOf(out).st_mode & 07777, 0444u);
        EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
    }
}

// SIGTERM while the door writes: no temporary file is left, every photo is
// its original or its output, and the status is the signal's.
TEST(DoorPromisesTest, SigtermLeavesNoTemporaryFile) {
    const Bytes input = largeCameraFile(4u << 20);
    const Bytes expected = normalized(input);
    for (const Door& door : kDoors) {
        SCOPED_TRACE(door.name);
        int signalled = 0;
        // A round whose door finished before the signal proves nothing: on
        // an idle or a loaded machine a few more rounds find one that had not.
        for (int round = 0; round < 10 && signalled == 0; ++round) {
            TempDir dir;
            const std::vector<std::string> photos = photoSet(dir, door.batch ? 40 : 1, input);
            const pid_t pid = start(door, {photos, ""});
            while (hiddenEntries(dir.path()).empty() && ::waitpid(pid, nullptr, WNOHANG) == 0) {
                std::this_thread::yield();
            }
            ::kill(pid, SIGTERM);
            const int status = finish(pid);
            EXPECT_TRUE(status == 128 + SIGTERM || status == 0) << status;
            signalled += status == 128 + SIGTERM;
            EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
            for (const std::string& photo : photos) {
                const Bytes now = readFile(photo);
                EXPECT_TRUE(now == input || now == expected) << photo;
            }
        }
        EXPECT_GT(signalled, 0) << "no round was still running when the signal came";
    }
}

// With the standard streams closed, no file the door writes takes their
// descriptors: every photo is exactly its output, even while the program
// around a library call keeps printing.
TEST(DoorPromisesTest, ClosedStandardStreamsNeverReceiveAPhoto) {
    const Bytes input = largeCameraFile(1u << 20);
    const Bytes expected = normalized(input);
    for (const Door& door : kDoors) {
        SCOPED_TRACE(door.name);
        TempDir dir;
        const std::vector<std::string> photos = photoSet(dir, door.batch ? 12 : 1, input);
        ChildSetup setup;
        setup.closeStreams = true;
        EXPECT_EQ(runDoor(door, {photos, ""}, setup), 0);
        for (const std::string& photo : photos) {
            EXPECT_EQ(readFile(photo), expected) << photo;
        }
        EXPECT_EQ(hiddenEntries(dir.path()), std::vector<std::string>{});
    }
}

}  // namespace jpegnorm
