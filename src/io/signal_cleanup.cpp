#include "io/signal_cleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "io/file_mode.h"

namespace jpegnorm {

namespace {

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

// `onlyDefault`: a library call in another program's process takes over
// only the signals that would end it with their default action; its own
// handlers stay.
void installCleanupHandlers(bool onlyDefault) {
    // A command calls this while it has one thread (see currentUmask).
    if (!onlyDefault) {
        learnUmaskWhileSingleThreaded();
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

}  // namespace jpegnorm
