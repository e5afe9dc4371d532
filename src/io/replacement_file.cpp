#include "io/replacement_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "io/backup_file.h"
#include "io/diagnostics.h"
#include "io/durable_rename.h"

namespace jpegnorm {

namespace {

// ---- Registry of live temporary paths -------------------------------------

// Enough for a parallel batch on any machine this tool runs on; a run that
// registers more only loses the cleanup of the extra ones.
constexpr std::size_t kRegistrySlots = 256;

enum SlotState : int { kSlotFree = 0, kSlotBusy = 1, kSlotLive = 2 };

struct Slot {
    std::atomic<int> state{kSlotFree};
    TemporaryKind kind = TemporaryKind::File;
    char path[PATH_MAX] = {};
};

// Static storage: the handler must not allocate, and untouched slots cost no
// memory.
std::array<Slot, kRegistrySlots> registry;

constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGTERM};

// Set by the first cleanup signal. `creating` counts the threads between
// making a temporary path and registering it; the handler waits for them, so
// that it sees every path made before the flag was set, and a thread that
// comes later sees the flag and makes nothing.
std::atomic<bool> ending{false};
std::atomic<int> creating{0};

// How long the handler waits for a registration under way: far longer than
// a mkstemp takes, short enough that a stuck file system cannot hold the
// process.
constexpr int kCreationWaits = 1000;
constexpr long kCreationWaitNanoseconds = 1000000;

void awaitCreations() {
    for (int i = 0; i < kCreationWaits && creating.load() != 0; ++i) {
        struct timespec pause = {0, kCreationWaitNanoseconds};
        ::nanosleep(&pause, nullptr);
    }
}

// Unlinks every entry that one pass of reading `dir` returns.
void unlinkEntries(int dir) {
    alignas(8) char entries[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (got <= 0) {
            return;
        }
        for (long at = 0; at < got;) {
            // struct linux_dirent64: d_ino, d_off, d_reclen, d_type, d_name.
            constexpr std::size_t kReclenAt = 16;
            constexpr std::size_t kNameAt = 19;
            unsigned short reclen;
            std::memcpy(&reclen, entries + at + kReclenAt, sizeof reclen);
            const char* name = entries + at + kNameAt;
            const bool dots =
                name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
            if (!dots) {
                ::unlinkat(dir, name, 0);
            }
            at += reclen;
        }
    }
}

// Removes the entries of a flat directory, then the directory, with
// async-signal-safe calls only (getdents64 through syscall, unlinkat). A
// directory read while entries go may skip some: a few passes catch them.
void removeFlatDirectory(const char* path) {
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir < 0) {
        return;
    }
    constexpr int kPasses = 4;
    for (int pass = 0; pass < kPasses && ::rmdir(path) != 0; ++pass) {
        ::lseek(dir, 0, SEEK_SET);
        unlinkEntries(dir);
    }
    ::rmdir(path);  // after the last pass; fails harmlessly once it is gone
    ::close(dir);
}

void removeLiveTemporaries() {
    for (Slot& slot : registry) {
        if (slot.state.load(std::memory_order_acquire) != kSlotLive) {
            continue;
        }
        if (slot.kind == TemporaryKind::Directory) {
            removeFlatDirectory(slot.path);
        } else {
            ::unlink(slot.path);
        }
    }
}

extern "C" void onCleanupSignal(int signalNumber) {
    const int saved = errno;
    ending.store(true);
    awaitCreations();
    removeLiveTemporaries();
    // Die of the same signal, as the caller expects (status 128 + number):
    // with the default action restored, the signal raised here is delivered
    // as soon as the handler returns and unblocks it.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    ::raise(signalNumber);
    errno = saved;
}

sigset_t cleanupSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : kCleanupSignals) {
        sigaddset(&set, signalNumber);
    }
    return set;
}

// A command reads it so while it has one thread (`installSignalCleanup`);
// Linux also shows it in /proc/self/status, which a library call in a
// program of many threads reads instead.
std::atomic<int> knownUmask{-1};

mode_t umaskBySetting() {
    const mode_t value = ::umask(0);
    ::umask(value);
    return value;
}

mode_t currentUmask();

// `onlyDefault`: a library call in another program's process takes over
// only the signals that would end it with their default action; its own
// handlers stay.
void installCleanupHandlers(bool onlyDefault) {
    // A command calls this while it has one thread (see currentUmask).
    if (!onlyDefault) {
        knownUmask.store(static_cast<int>(umaskBySetting()));
    }
    (void)currentUmask();
    struct sigaction action {};
    action.sa_handler = onCleanupSignal;
    // One cleanup at a time: the other cleanup signals wait for it.
    action.sa_mask = cleanupSignalSet();
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kCleanupSignals) {
        struct sigaction previous {};
        if (::sigaction(signalNumber, nullptr, &previous) != 0) {
            continue;
        }
        if (previous.sa_handler == SIG_IGN) {
            continue;  // ignored by whoever started us (nohup): stays ignored
        }
        if (onlyDefault && (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO))) {
            continue;
        }
        ::sigaction(signalNumber, &action, nullptr);
    }
}

void installHandlers() {
    installCleanupHandlers(false);
    // A write past RLIMIT_FSIZE then fails with EFBIG instead of killing the
    // process, so the temporary file is removed and the failure reported.
    ::signal(SIGXFSZ, SIG_IGN);
    // A reader that went away (`jpegnorm --json ... | head -1`) makes the
    // next write fail with EPIPE: the run ends as a failed write, with its
    // temporary files removed, instead of being killed between two steps.
    ::signal(SIGPIPE, SIG_IGN);
}

// ---- Names ----------------------------------------------------------------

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

// ".<name><suffix>NN" must itself be a valid name: a name at the file
// system's limit is shortened, at a character boundary of UTF-8 text.
std::string temporaryStemFor(const std::string& target) {
    const std::string dir = directoryOf(target);
    std::string base = baseNameOf(target);
    long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0) {
        nameMax = NAME_MAX;
    }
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

// A descriptor at 3 or above: a file the run writes never keeps the number
// of a closed standard stream, which the program around it may still print
// to. What another thread printed there meanwhile is cut off again.
int aboveStandardStreams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    if (moved >= 0 && (::fcntl(moved, F_GETFL) & O_ACCMODE) != O_RDONLY) {
        (void)!::ftruncate(moved, 0);
        ::lseek(moved, 0, SEEK_SET);
    }
    errno = error;
    return moved;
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
// -1 with errno set (EEXIST: the name is taken).
int createLocked(const std::string& path) {
    const int fd =
        aboveStandardStreams(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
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

// umask can only be read by setting it: read once, before any thread runs a
// file's work, so that no thread ever sees it set to 0.
mode_t currentUmask() {
    int known = knownUmask.load();
    if (known < 0) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Umask:", 0) == 0) {
                known = static_cast<int>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
                break;
            }
        }
        if (known < 0) {
            known = static_cast<int>(umaskBySetting());
        }
        knownUmask.store(known);
    }
    return static_cast<mode_t>(known);
}

// The mode a newly created file would get, or the mode of the file being
// replaced, so that replacing a file keeps its permissions.
// A new file takes `newMode` (the input's permissions, as cp gives them) less
// the umask; a file that replaces another keeps that one's mode.
mode_t newFileMode(unsigned newMode) {
    const mode_t mask = currentUmask();
    return static_cast<mode_t>(newMode != 0 ? newMode & 0777 : 0666) & ~mask;
}

bool parseDescriptor(std::string_view digits, int& fd) {
    if (digits.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    return error == std::errc() && end == digits.data() + digits.size() && fd >= 0;
}

// ---- Extended attributes --------------------------------------------------

// Names of the extended attributes of `path`, each ending in a zero byte;
// empty when it has none or the file system has none.
std::vector<char> attributeNames(const std::string& path) {
    std::vector<char> names;
    for (;;) {
        const ssize_t needed = ::listxattr(path.c_str(), nullptr, 0);
        if (needed <= 0) {
            return {};
        }
        names.resize(static_cast<std::size_t>(needed));
        const ssize_t got = ::listxattr(path.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) {
            return {};  // the list grew between the two calls: ask again
        }
    }
}

bool attributeValue(const std::string& path, const char* name, std::vector<char>& value) {
    for (;;) {
        const ssize_t needed = ::getxattr(path.c_str(), name, nullptr, 0);
        if (needed < 0) {
            return false;
        }
        value.resize(static_cast<std::size_t>(needed));
        const ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
}

// True when the open file has the attribute with exactly this value already
// (a security label the new file inherited), so that nothing needs setting.
bool hasAttribute(int fd, const char* name, const std::vector<char>& value) {
    std::vector<char> present(value.size() + 1);
    const ssize_t got = ::fgetxattr(fd, name, present.data(), present.size());
    return got == static_cast<ssize_t>(value.size()) &&
           std::equal(value.begin(), value.end(), present.begin());
}

void copyAttributes(const std::string& source, int fd) {
    const std::vector<char> names = attributeNames(source);
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        if (!attributeValue(source, name, value)) {
            continue;  // removed meanwhile, or not readable by us: nothing to keep
        }
        if (hasAttribute(fd, name, value)) {
            continue;
        }
        if (::fsetxattr(fd, name, value.data(), value.size(), 0) != 0) {
            warn("cannot keep extended attribute %s: %s", printable(name).c_str(),
                 std::strerror(errno));
        }
    }
}

}  // namespace

void installSignalCleanup() {
    static std::once_flag once;
    std::call_once(once, installHandlers);
}

void installSignalCleanupKeepingHandlers() {
    static std::once_flag once;
    std::call_once(once, [] { installCleanupHandlers(true); });
}

WriteSignalsHeld::WriteSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigaddset(&set, SIGXFSZ);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

WriteSignalsHeld::~WriteSignalsHeld() {
    // What a failed write raised on this thread is spent: the write
    // reported it (EPIPE, EFBIG).
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) == 0) {
        for (const int signalNumber : {SIGPIPE, SIGXFSZ}) {
            if (sigismember(&pending, signalNumber) == 1 &&
                sigismember(&previous_, signalNumber) == 0) {
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, signalNumber);
                const struct timespec now = {0, 0};
                (void)::sigtimedwait(&one, nullptr, &now);
            }
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool cleanupSignalArrived() {
    return ending.load();
}

void openClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // open gives the lowest free descriptor, which is `fd` itself here:
        // the ones below it are open by now.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

TemporaryCreation::TemporaryCreation() {
    const sigset_t set = cleanupSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    creating.fetch_add(1);
    allowed_ = !ending.load();
}

TemporaryCreation::~TemporaryCreation() {
    creating.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void LiveTemporary::set(const std::string& path, TemporaryKind kind) {
    clear();
    if (path.empty() || path.size() >= PATH_MAX) {
        return;
    }
    for (std::size_t i = 0; i < registry.size(); ++i) {
        Slot& slot = registry[i];
        int expected = kSlotFree;
        if (!slot.state.compare_exchange_strong(expected, kSlotBusy, std::memory_order_acquire)) {
            continue;
        }
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.kind = kind;
        slot.state.store(kSlotLive, std::memory_order_release);
        slot_ = static_cast<int>(i);
        return;
    }
}

void LiveTemporary::clear() {
    if (slot_ < 0) {
        return;
    }
    Slot& slot = registry[static_cast<std::size_t>(slot_)];
    slot.state.store(kSlotBusy, std::memory_order_release);
    slot.path[0] = '\0';
    slot.state.store(kSlotFree, std::memory_order_release);
    slot_ = -1;
}

CleanupSignalsHeld::CleanupSignalsHeld() {
    const sigset_t set = cleanupSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

CleanupSignalsHeld::~CleanupSignalsHeld() {
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int descriptorNamedBy(const std::string& path) {
    struct Alias {
        std::string_view name;
        int fd;
    };
    static constexpr Alias kAliases[] = {{"/dev/stdin", STDIN_FILENO},
                                         {"/dev/stdout", STDOUT_FILENO},
                                         {"/dev/stderr", STDERR_FILENO}};
    for (const Alias& alias : kAliases) {
        if (path == alias.name) {
            return alias.fd;
        }
    }
    // The process's own number does not change (the tool never forks).
    static const std::string ownProcess = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string_view prefix :
         {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
          std::string_view("/proc/thread-self/fd/"), std::string_view(ownProcess)}) {
        int fd;
        if (path.size() > prefix.size() &&
            std::string_view(path).substr(0, prefix.size()) == prefix &&
            parseDescriptor(std::string_view(path).substr(prefix.size()), fd)) {
            return fd;
        }
    }
    return -1;
}

void copyOwnerAndAttributes(const std::string& source, int fd, unsigned mode) {
    struct stat from;
    struct stat to;
    if (::stat(source.c_str(), &from) != 0 || ::fstat(fd, &to) != 0) {
        warn("cannot keep owner and group: %s", std::strerror(errno));
        return;
    }
    if (from.st_uid != to.st_uid || from.st_gid != to.st_gid) {
        if (::fchown(fd, from.st_uid, from.st_gid) != 0) {
            const int error = errno;
            // Without the right to give a file away, a user may still give it
            // one of their groups.
            if (from.st_gid != to.st_gid) {
                (void)::fchown(fd, static_cast<uid_t>(-1), from.st_gid);
            }
            warn("cannot keep owner %u and group %u: %s", static_cast<unsigned>(from.st_uid),
                 static_cast<unsigned>(from.st_gid), std::strerror(error));
        }
        (void)::fchmod(fd, static_cast<mode_t>(mode));
    }
    copyAttributes(source, fd);
}

bool namesSameFile(const std::string& a, const std::string& b) {
    struct stat first;
    struct stat second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

ReplacementFile::~ReplacementFile() {
    if (!committed_) {
        discard();
    }
}

bool ReplacementFile::createDirect(int fd) {
    // A copy of the caller's descriptor shares its position and flags (an
    // O_APPEND redirection keeps appending); closing it leaves the caller's.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return false;
    }
    file_ = ::fdopen(copy, "wb");
    if (file_ == nullptr) {
        const int saved = errno;
        ::close(copy);
        errno = saved;
        return false;
    }
    direct_ = true;
    return true;
}

bool ReplacementFile::create() {
    const int named = descriptorNamedBy(path_);
    if (named >= 0) {
        return createDirect(named);
    }
    struct stat existing = known_;
    const bool exists = haveKnown_ ? knownExists_ : ::stat(path_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        direct_ = true;
        file_ = std::fopen(path_.c_str(), "wb");
        return file_ != nullptr;
    }
    target_ = path_;
    struct stat link;
    if (exists && ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* resolved = ::realpath(path_.c_str(), nullptr)) {
            target_ = resolved;
            std::free(resolved);
        }
    }
    const int fd = createTemporary([](const std::string& name) { return createLocked(name); });
    if (fd < 0) {
        return false;
    }
    mode_ = exists ? existing.st_mode & 07777 : newFileMode(newMode_);
    if (::fchmod(fd, mode_) != 0 || (file_ = ::fdopen(fd, "w+b")) == nullptr) {
        const int saved = errno;
        ::close(fd);
        discard();
        errno = saved;
        return false;
    }
    return true;
}

int ReplacementFile::createTemporary(const std::function<int(const std::string&)>& make) {
    const std::string stem = temporaryStemFor(target_);
    int fd = -1;
    int error = EEXIST;
    for (int number = 0; number < kTemporaryNames && fd < 0 && error == EEXIST; ++number) {
        const std::string name = number == 0 ? stem : stem + std::to_string(number);
        // A stale temporary is removed and its name tried again, a few times
        // at most (other runs may race for it); a live one is left to its run.
        constexpr int kStaleTries = 3;
        for (int tries = 0; tries < kStaleTries; ++tries) {
            // No signal between creating the file and registering it.
            TemporaryCreation creation;
            if (!creation.allowed()) {
                errno = EINTR;
                return -1;
            }
            fd = make(name);
            if (fd >= 0) {
                temporary_ = name;
                live_.set(temporary_, TemporaryKind::File);
                break;
            }
            error = errno;
            if (error != EEXIST || !removeStaleTemporary(name)) {
                break;
            }
        }
    }
    if (fd < 0) {
        errno = error;
        return -1;
    }
    return fd;
}

bool ReplacementFile::createLinkTo(const std::string& source, const FileIdentity& identity) {
    target_ = path_;
    if (char* resolved = ::realpath(path_.c_str(), nullptr)) {
        target_ = resolved;
        std::free(resolved);
    }
    const int fd = createTemporary([&](const std::string& name) {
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
    if (fd < 0) {
        return false;
    }
    struct stat linked;
    const bool same = ::fstat(fd, &linked) == 0 &&
                      static_cast<unsigned long long>(linked.st_dev) == identity.device &&
                      static_cast<unsigned long long>(linked.st_ino) == identity.inode;
    ::close(fd);
    if (!same) {
        discard();  // `source` names another file by now
        errno = ESTALE;
        return false;
    }
    return true;
}

bool ReplacementFile::identity(FileIdentity& identity) const {
    struct stat status;
    if (temporary_.empty() || ::lstat(temporary_.c_str(), &status) != 0) {
        return false;
    }
    identity = FileIdentity::of(status);
    return true;
}

void ReplacementFile::keepOwnerAndAttributesOf(const std::string& source) {
    if (direct_ || file_ == nullptr) {
        return;
    }
    copyOwnerAndAttributes(source, ::fileno(file_), mode_);
}

std::FILE* ReplacementFile::release() {
    std::FILE* file = file_;
    file_ = nullptr;
    return file;
}

bool ReplacementFile::commit() {
    if (direct_ && file_ == nullptr) {
        committed_ = true;
        return true;
    }
    if (temporary_.empty() || file_ != nullptr) {
        errno = EINVAL;
        return false;
    }
    bool renamed = false;
    int error = 0;
    const FileIdentity* expected = haveExpected_ ? &expected_ : nullptr;
    const std::string backup = backupSuffix_.empty() ? std::string() : backupPath();
    FileIdentity backupMade;
    if (!backup.empty()) {
        error = keepBackup(target_, backup, expected, durable_, backupMade);
        if (error != 0) {
            discard();
            backupExists_ = error == EEXIST;
            targetChanged_ = error == kTargetChanged;
            errno = targetChanged_ ? 0 : error;
            return false;
        }
    }
    if (durable_) {
        error = renameDurably(temporary_, target_, renamed, expected);
    } else {
        error = renameReleasing(temporary_, target_, expected);
        renamed = error == 0;
    }
    if (!renamed) {
        if (!backup.empty()) {
            dropBackup(backup, backupMade);
        }
        discard();
        targetChanged_ = error == kTargetChanged;
        errno = targetChanged_ ? 0 : error;
        return false;
    }
    live_.clear();
    committed_ = true;
    temporary_.clear();
    errno = error;
    return error == 0;
}

void ReplacementFile::discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    live_.clear();
}

}  // namespace jpegnorm
