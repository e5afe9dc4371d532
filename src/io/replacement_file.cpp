#include "io/replacement_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "io/backup_file.h"
#include "io/descriptor_names.h"
#include "io/durable_rename.h"
#include "io/file_mode.h"
#include "io/owner_and_attributes.h"
#include "io/standard_descriptors.h"

namespace jpegnorm {

namespace {

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary of a target is named after it, ".<name>.jpegnorm-tmp", so
// that one left by a killed run is found (and removed) by the next run on
// the same target without listing the directory; a run that finds the name
// held by a live run takes ".<name>.jpegnorm-tmp1" and so on.
constexpr std::string_view kTemporarySuffix = ".jpegnorm-tmp";
constexpr int kTemporaryNames = 16;
constexpr std::size_t kTemporaryNumberRoom = 2;  // digits of the last name's number

// The longest name `dir` takes. pathconf asks the file system (a statfs),
// which a batch would do for every file: the answer is kept per directory.
long nameMaxOf(const std::string& dir) {
    // Enough for the directories of any batch; past it the table starts
    // again rather than grow.
    constexpr std::size_t kMostDirectories = 4096;
    static std::mutex mutex;
    static std::unordered_map<std::string, long> known;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (const auto found = known.find(dir); found != known.end()) {
            return found->second;
        }
    }
    long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0) {
        return NAME_MAX;  // not known now (the directory is not there yet): not kept
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (known.size() >= kMostDirectories) {
        known.clear();
    }
    known.emplace(dir, nameMax);
    return nameMax;
}

// ".<name><suffix>NN" must itself be a valid name: a name at the file
// system's limit is shortened, at a character boundary of UTF-8 text.
std::string temporaryStemFor(const std::string& target) {
    const std::string dir = directoryOf(target);
    std::string base = baseNameOf(target);
    const long nameMax = nameMaxOf(dir);
    const std::size_t room =
        static_cast<std::size_t>(nameMax) - 1 - kTemporarySuffix.size() - kTemporaryNumberRoom;
    if (base.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        base.resize(cut);
    }
    return dir + "/." + base + std::string(kTemporarySuffix);
}

// The temporary standing at `path` is left by a run that no longer runs
// when nobody holds its lock: it is removed. True when the name may be
// tried again (removed, or gone meanwhile); false when a live run holds it
// or it is not ours to remove.
bool removeStaleTemporary(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT;
    }
    bool retry = false;
    struct stat held;
    struct stat named;
    // A live run holds the lock while it writes; a file written in the last
    // seconds may still be a live run's (made but not locked yet, or closed
    // but not renamed yet): it is left to it.
    constexpr time_t kYoung = 10;
    const bool looked = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode);
    const bool young = looked && held.st_mtim.tv_sec + kYoung >= ::time(nullptr);
    if (looked && !young && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Under the lock no other run removes this file: the name still
        // naming it means it is the stale one.
        if (::lstat(path.c_str(), &named) != 0) {
            retry = errno == ENOENT;
        } else if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            retry = ::unlink(path.c_str()) == 0 || errno == ENOENT;
        } else {
            retry = true;  // replaced meanwhile: look again
        }
    }
    ::close(fd);
    return retry;
}

// Makes the file `path`, exclusively, and locks it. Another run that meets
// the brand-new file between the two calls leaves it alone (see
// `removeStaleTemporary`); one that holds its lock makes this run give the
// name up (EEXIST), and the caller tries again. Returns the descriptor, or
// -1 with errno set (EEXIST: the name is taken). `mode` is the one asked of
// open, which the umask or a default ACL may narrow.
int createLocked(const std::string& path, mode_t mode) {
    const int fd =
        aboveStandardStreams(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd < 0) {
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        errno = EEXIST;
        return -1;
    }
    return fd;
}

}  // namespace

ReplacementFile::~ReplacementFile() {
    if (!committed_) {
        discard();
    }
}

namespace {

Fault notWritten(int error) {
    return Fault::ofSystemError(Status::NotWritten, error);
}

}  // namespace

Fault ReplacementFile::create() {
    struct stat existing = known_;
    const bool exists = haveKnown_ ? knownExists_ : ::stat(path_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        return notWritten(EISDIR);
    }
    // A rename would put a regular file in the place of a device or a pipe,
    // and of the file behind a descriptor the caller opened.
    if ((exists && !S_ISREG(existing.st_mode)) || descriptorNamedBy(path_) >= 0) {
        return notWritten(EINVAL);
    }
    target_ = path_;
    struct stat link;
    const bool isLink =
        exists &&
        (knownLink_ ? *knownLink_ : ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode));
    if (isLink) {
        if (char* resolved = ::realpath(path_.c_str(), nullptr)) {
            target_ = resolved;
            std::free(resolved);
        }
    }
    mode_ = exists ? existing.st_mode & 07777 : newFileMode(newMode_);
    // Made with its permissions at once (no wider than the file it
    // replaces); the set-user-ID, set-group-ID and sticky bits, and what the
    // umask or a default ACL took away, are set by fchmod after.
    const auto permissions = static_cast<mode_t>(mode_ & 0777);
    const Expected<int> fd = createTemporary(
        [permissions](const std::string& name) { return createLocked(name, permissions); });
    if (!fd.ok()) {
        return fd.fault();
    }
    // The new file's status, once: its mode as made, its owner for
    // `keepOwnerAndAttributesOf`, and its device and inode for the guarded
    // exchange of `commit`.
    haveMade_ = ::fstat(*fd, &made_) == 0;
    const bool modeMade = haveMade_ && (made_.st_mode & 07777) == mode_;
    if (!modeMade && ::fchmod(*fd, mode_) != 0) {
        const int error = errno;
        ::close(*fd);
        discard();
        return notWritten(error);
    }
    fd_ = *fd;
    return Fault::none();
}

Expected<int> ReplacementFile::createTemporary(
    const std::function<int(const std::string&)>& make) {
    const std::string stem = temporaryStemFor(target_);
    int error = EEXIST;
    for (int number = 0; number < kTemporaryNames && error == EEXIST; ++number) {
        const std::string name = number == 0 ? stem : stem + std::to_string(number);
        // A stale temporary is removed and its name tried again, a few times
        // at most (other runs may race for it); a live one is left to its run.
        constexpr int kStaleTries = 3;
        for (int tries = 0; tries < kStaleTries; ++tries) {
            // No signal between creating the file and registering it.
            TemporaryCreation creation;
            if (!creation.allowed()) {
                return notWritten(EINTR);
            }
            const int fd = make(name);
            if (fd >= 0) {
                temporary_ = name;
                live_.set(temporary_, TemporaryKind::File);
                return fd;
            }
            error = errno;
            if (error != EEXIST || !removeStaleTemporary(name)) {
                break;
            }
        }
    }
    return notWritten(error);
}

Fault ReplacementFile::createLinkTo(const std::string& source, const FileIdentity& identity) {
    target_ = path_;
    if (char* resolved = ::realpath(path_.c_str(), nullptr)) {
        target_ = resolved;
        std::free(resolved);
    }
    const Expected<int> fd = createTemporary([&](const std::string& name) {
        // The file itself, also when `source` is a symbolic link to it.
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            return -1;
        }
        const int opened = aboveStandardStreams(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
        if (opened >= 0) {
            (void)::flock(opened, LOCK_EX | LOCK_NB);
        } else {
            const int error = errno;
            ::unlink(name.c_str());
            errno = error == EEXIST ? EIO : error;
        }
        return opened;
    });
    if (!fd.ok()) {
        return fd.fault();
    }
    struct stat linked;
    const bool same = ::fstat(*fd, &linked) == 0 &&
                      static_cast<unsigned long long>(linked.st_dev) == identity.device &&
                      static_cast<unsigned long long>(linked.st_ino) == identity.inode;
    ::close(*fd);
    if (!same) {
        discard();  // `source` names another file by now
        return notWritten(ESTALE);
    }
    return Fault::none();
}

bool ReplacementFile::identity(FileIdentity& identity) const {
    if (temporary_.empty()) {
        return false;
    }
    // The file made is the one its name holds until the commit: no one else
    // removes or renames a temporary a live run holds locked.
    if (haveMade_) {
        identity = FileIdentity::of(made_);
        return true;
    }
    struct stat status;
    if (::lstat(temporary_.c_str(), &status) != 0) {
        return false;
    }
    identity = FileIdentity::of(status);
    return true;
}

void ReplacementFile::keepOwnerAndAttributesOf(const std::string& source) {
    if (fd_ < 0) {
        return;
    }
    // The file at the path as the caller found it just before is the one
    // replaced (a link's target, since stat follows it).
    if (haveMade_ && haveKnown_ && knownExists_ && source == path_) {
        copyOwnerAndAttributes(source, known_, fd_, made_, mode_);
        return;
    }
    copyOwnerAndAttributes(source, fd_, mode_);
}

std::FILE* ReplacementFile::release() {
    const int fd = releaseDescriptor();
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
}

int ReplacementFile::releaseDescriptor() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

Fault ReplacementFile::commit() {
    if (temporary_.empty() || fd_ >= 0) {
        return notWritten(EINVAL);
    }
    const FileIdentity* expected = haveExpected_ ? &expected_ : nullptr;
    const struct stat* made = haveMade_ ? &made_ : nullptr;
    const std::string backup = backupSuffix_.empty() ? std::string() : backupPath();
    FileIdentity backupMade;
    if (!backup.empty()) {
        const Expected<FileIdentity> kept = keepBackup(target_, backup, expected, durable_);
        if (!kept.ok()) {
            discard();
            backupExists_ = kept.fault().systemError() == EEXIST;
            targetChanged_ = isTargetChanged(kept.fault());
            return kept.fault();
        }
        backupMade = *kept;
    }
    bool renamed = false;
    Fault fault = Fault::none();
    if (durable_) {
        fault = renameDurably(temporary_, target_, renamed, expected, made);
    } else {
        fault = renameReleasing(temporary_, target_, expected, made);
        renamed = !fault.failed();
    }
    if (!renamed) {
        if (!backup.empty()) {
            dropBackup(backup, backupMade);
        }
        discard();
        targetChanged_ = isTargetChanged(fault);
        return fault;
    }
    live_.clear();
    committed_ = true;
    temporary_.clear();
    return fault;
}

void ReplacementFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    live_.clear();
}

}  // namespace jpegnorm
