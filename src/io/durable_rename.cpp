#include "io/durable_rename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "io/descriptor_releaser.h"

namespace jpegnorm {

namespace {

// A descriptor of the file standing at `target`, which keeps it from being
// freed by the rename over it; -1 when there is none.
int holdReplaced(const std::string& target) {
    return ::open(target.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
}

std::string directoryOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

int syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

int syncData(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int error = ::fdatasync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Group commit of directory syncs: a thread that renamed into a directory
// takes a ticket and needs a sync that began after it did. The first to find
// none under way syncs for every ticket taken so far; the others wait for it
// (and sync themselves only when it failed).
class DirectorySyncs {
  public:
    int sync(const std::string& directory) {
        std::unique_lock<std::mutex> lock(mutex_);
        State& state = states_[directory];
        const std::uint64_t ticket = ++state.taken;
        while (state.synced < ticket) {
            if (state.running) {
                state.finished.wait(lock);
                continue;
            }
            state.running = true;
            const std::uint64_t covered = state.taken;
            lock.unlock();
            const int error = syncDirectory(directory);
            lock.lock();
            state.running = false;
            state.finished.notify_all();
            if (error != 0) {
                return error;
            }
            state.synced = std::max(state.synced, covered);
        }
        return 0;
    }

  private:
    struct State {
        std::uint64_t taken = 0;
        std::uint64_t synced = 0;
        bool running = false;
        std::condition_variable finished;
    };
    std::mutex mutex_;
    std::map<std::string, State> states_;  // nodes stay put as others are added
};

}  // namespace

namespace {

// Returned by the steps below instead of an errno when the file at the
// target is not the expected one.
constexpr int kChanged = -1;

bool standsAt(const std::string& path, const FileIdentity& expected) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && FileIdentity::of(status) == expected;
}

// The guarded replacement: exchange, look at what came out, undo when it is
// not the expected file. -2: this file system cannot exchange.
int exchangeIfExpected(const std::string& temporary, const std::string& target,
                       const FileIdentity& expected, const struct stat* known) {
    struct stat made;
    if (known != nullptr) {
        made = *known;
    } else if (::lstat(temporary.c_str(), &made) != 0) {
        return errno;
    }
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) !=
        0) {
        return errno == EINVAL || errno == ENOSYS || errno == ENOTSUP ? -2 : errno;
    }
    // `temporary` now names what stood at the target. Held open, it is
    // freed where the releaser closes it; when the releaser closes on the
    // caller anyway, the unlink below frees it and a look at it is enough.
    DescriptorReleaser& releaser = DescriptorReleaser::forReplacedFiles();
    const bool hold = !releaser.closesOnCaller();
    const int replaced = hold ? holdReplaced(temporary) : -1;
    struct stat out;
    const bool looked = hold ? replaced >= 0 && ::fstat(replaced, &out) == 0
                             : ::lstat(temporary.c_str(), &out) == 0;
    const bool expectedOut = looked && FileIdentity::of(out) == expected;
    if (!expectedOut) {
        // Put the other program's file back, unless yet another one has
        // been renamed over ours meanwhile: that one is newer still and
        // stays, and what came out is an older edit it replaced.
        struct stat now;
        if (::lstat(target.c_str(), &now) == 0 && now.st_dev == made.st_dev &&
            now.st_ino == made.st_ino) {
            ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
        }
        if (replaced >= 0) {
            ::close(replaced);
        }
        return kChanged;
    }
    ::unlink(temporary.c_str());
    if (replaced >= 0) {
        releaser.release(replaced);
    }
    return 0;
}

// The failure of a step's result: 0, kChanged or an errno.
Fault faultOf(int result) {
    if (result == 0) {
        return Fault::none();
    }
    return result == kChanged ? targetChanged() : Fault::ofSystemError(Status::NotWritten, result);
}

// `renameReleasing`, its result as a step's.
int renameReleasingStep(const std::string& temporary, const std::string& target,
                        const FileIdentity* expected, const struct stat* made) {
    if (expected != nullptr) {
        const int exchanged = exchangeIfExpected(temporary, target, *expected, made);
        if (exchanged != -2) {
            return exchanged;
        }
        if (!standsAt(target, *expected)) {
            return kChanged;
        }
    }
    const int replaced = holdReplaced(target);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (replaced >= 0) {
            ::close(replaced);
        }
        return error;
    }
    DescriptorReleaser::forReplacedFiles().release(replaced);
    return 0;
}

}  // namespace

Fault renameReleasing(const std::string& temporary, const std::string& target,
                      const FileIdentity* expected, const struct stat* made) {
    return faultOf(renameReleasingStep(temporary, target, expected, made));
}

Fault renameDurably(const std::string& temporary, const std::string& target, bool& renamed,
                    const FileIdentity* expected, const struct stat* made) {
    static DirectorySyncs directories;
    renamed = false;
    // Each job syncs its own file: the file system joins syncs that run at
    // once into one journal commit.
    if (const int error = syncData(temporary)) {
        return faultOf(error);
    }
    if (const int result = renameReleasingStep(temporary, target, expected, made)) {
        return faultOf(result);
    }
    renamed = true;
    return faultOf(directories.sync(directoryOf(target)));
}

}  // namespace jpegnorm
