#include "io/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/durable_rename.h"

namespace jpegnorm {

namespace {

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

// Where link(2) is refused by the file system rather than for the name.
bool noHardLinks(int error) {
    return error == EPERM || error == EXDEV || error == EMLINK || error == ENOTSUP ||
           error == ENOSYS;
}

// Writes all of `count` bytes; false with errno set.
bool writeAll(int fd, const char* bytes, ssize_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, static_cast<std::size_t>(count));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

// A copy of the open file `from` (`status` its own) at `backup`, which must
// not exist; its mode and times are the file's.
int copyExclusive(int from, const struct stat& status, const std::string& backup, bool durable) {
    const int to =
        ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777);
    if (to < 0) {
        return errno;
    }
    int error = 0;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 || (got > 0 && !writeAll(to, chunk, got))) {
            error = errno;
            break;
        }
        if (got == 0) {
            break;
        }
    }
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (error == 0 && (::fchmod(to, status.st_mode & 07777) != 0 || ::futimens(to, times) != 0 ||
                       (durable && ::fsync(to) != 0))) {
        error = errno;
    }
    if (::close(to) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(backup.c_str());
    }
    return error;
}

}  // namespace

Expected<FileIdentity> keepBackup(const std::string& target, const std::string& backup,
                                  const FileIdentity* expected, bool durable) {
    const auto failure = [](int error) { return Fault::ofSystemError(Status::NotWritten, error); };
    // The file is opened first, so that the one looked at is the one kept.
    const int from = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
        return failure(errno);
    }
    struct stat status;
    if (::fstat(from, &status) != 0) {
        const int error = errno;
        ::close(from);
        return failure(error);
    }
    const FileIdentity held = FileIdentity::of(status);
    if (expected != nullptr && !sameFile(held, *expected)) {
        ::close(from);
        return targetChanged();
    }
    int error = 0;
    bool changed = false;
    struct stat kept;
    if (::link(target.c_str(), backup.c_str()) == 0) {
        // The name may have been given another file between the open and
        // the link, which the backup then holds: it is not the file read.
        if (::lstat(backup.c_str(), &kept) != 0) {
            error = errno;
        } else if (!sameFile(FileIdentity::of(kept), held)) {
            ::unlink(backup.c_str());
            changed = true;
        }
    } else {
        error = errno;
        if (noHardLinks(error)) {
            error = copyExclusive(from, status, backup, durable);
            if (error == 0 && ::lstat(backup.c_str(), &kept) != 0) {
                error = errno;
            }
        }
    }
    ::close(from);
    if (changed) {
        return targetChanged();
    }
    if (error != 0) {
        return failure(error);
    }
    return FileIdentity::of(kept);
}

void dropBackup(const std::string& backup, const FileIdentity& made) {
    struct stat status;
    if (::lstat(backup.c_str(), &status) == 0 && sameFile(FileIdentity::of(status), made)) {
        ::unlink(backup.c_str());
    }
}

}  // namespace jpegnorm
