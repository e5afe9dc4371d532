#pragma once

#include <signal.h>

#include <string>

namespace jpegnorm {

// Files that exist only while a run writes them (a temporary output, a
// staging directory) are registered here, so that a signal that ends the
// process removes them. The registry is a fixed table that a signal handler
// reads with async-signal-safe calls only; any thread may register and
// unregister at any time.
enum class TemporaryKind {
    File,
    Directory,  // a flat directory: its entries and then the directory are removed
};

// Makes SIGINT, SIGTERM and SIGHUP remove every registered temporary path and
// then end the process by the same signal, so that the caller sees status
// 128 + the signal's number (a signal ignored when the process started, as
// under nohup, stays ignored). Once such a signal has arrived, no thread makes
// a new temporary path (see `TemporaryCreation`). Ignores SIGXFSZ and
// SIGPIPE, so that a write past RLIMIT_FSIZE or into a pipe whose reader has
// gone fails (EFBIG, EPIPE) and is reported and cleaned up like any failed
// write. Safe to call more than once and from any thread.
void installSignalCleanup();

// What a library call does in a program of its own: the cleanup of
// `installSignalCleanup` only for those of SIGINT, SIGTERM and SIGHUP whose
// action is the default one (which would end the process and leave the
// temporary file behind); a handler the program installed stays, and the
// call, which that handler does not end, removes its own temporary file.
// SIGPIPE and SIGXFSZ are left as they are (see `WriteSignalsHeld`).
void installSignalCleanupKeepingHandlers();

// While alive, SIGPIPE and SIGXFSZ are blocked on this thread (and on the
// threads it starts meanwhile), so that a write into a pipe without reader
// or past RLIMIT_FSIZE fails (EPIPE, EFBIG) and is reported and cleaned up
// instead of ending the process; such a signal that a write raised is
// discarded at the end. For a library call, which must not change the
// program's own actions.
class WriteSignalsHeld {
  public:
    WriteSignalsHeld();
    ~WriteSignalsHeld();
    WriteSignalsHeld(const WriteSignalsHeld&) = delete;
    WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;

  private:
    sigset_t previous_;
};

// True once a cleanup signal has arrived: the process is ending, and no new
// work should start.
bool cleanupSignalArrived();

// Held around making and registering one temporary path: a cleanup signal
// that arrives on another thread meanwhile waits until the path is
// registered, so that it removes it, and none arrives on this thread.
// `allowed()` is false once a cleanup signal has arrived: the path must not
// be made then.
class TemporaryCreation {
  public:
    TemporaryCreation();
    ~TemporaryCreation();
    TemporaryCreation(const TemporaryCreation&) = delete;
    TemporaryCreation& operator=(const TemporaryCreation&) = delete;

    bool allowed() const { return allowed_; }

  private:
    sigset_t previous_;
    bool allowed_;
};

// While alive, `path` is removed when a cleanup signal arrives. Registration
// fails silently when the table is full or the path too long: the file is
// then only left behind by a signal, as without a registry.
class LiveTemporary {
  public:
    LiveTemporary() = default;
    LiveTemporary(const std::string& path, TemporaryKind kind) { set(path, kind); }
    LiveTemporary(const LiveTemporary&) = delete;
    LiveTemporary& operator=(const LiveTemporary&) = delete;
    ~LiveTemporary() { clear(); }

    void set(const std::string& path, TemporaryKind kind);
    // Forgets the path (after it was renamed into place or removed).
    void clear();

  private:
    int slot_ = -1;
};

// While alive, the cleanup signals are held back on this thread: a step that
// must not stop half-way (renaming a finished description into place) runs
// whole, and a signal that arrived meanwhile acts once it is done.
class CleanupSignalsHeld {
  public:
    CleanupSignalsHeld();
    ~CleanupSignalsHeld();
    CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
    CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

  private:
    sigset_t previous_;
};

}  // namespace jpegnorm
