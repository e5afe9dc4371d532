#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

#include "io/file_identity.h"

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

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the process opens later (a temporary output) takes one of
// them and receives what is printed on that stream. Called first thing.
void openClosedStandardDescriptors();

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

// The descriptor that `path` names when it is one of the names of an open
// descriptor of this process (/dev/stdin, /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, /proc/<own pid>/fd/N), or -1. Such a path stands
// for a descriptor the caller opened (often a shell redirection): it is
// written through, never replaced.
int descriptorNamedBy(const std::string& path);

// Gives the open file `fd` the owner, group and extended attributes of the
// file at `source`, as far as the process may set them; `mode` is applied
// again afterwards, since changing the owner clears set-user-ID bits. What
// cannot be kept is reported as a warning about the current input; nothing
// fails.
void copyOwnerAndAttributes(const std::string& source, int fd, unsigned mode);

// True when both paths name one existing file (a run in place).
bool namesSameFile(const std::string& a, const std::string& b);

// A file that replaces `path` only once it is complete: the bytes go to a
// temporary file in the same directory, which `commit` renames over `path`.
// Until then, and whenever anything fails, whatever stood at `path` stays as
// it was; a temporary file that was not committed is removed, also when a
// cleanup signal ends the process (see `installSignalCleanup`). A symbolic
// link to a regular file stays a link: the file it names is replaced. A path
// that names something other than a regular file (a device, a pipe) or an
// open descriptor of the process (/dev/stdout, /dev/fd/N) cannot be replaced
// and is written directly, from the descriptor's current position.
//
// The replacement is atomic: a reader of `path` finds the old file or the
// new one whole, never a mix. It is durable across a power cut only when
// asked for (`setDurable`). The replaced file is held open across the rename
// and closed off the calling thread (see `DescriptorReleaser`), so that
// freeing it does not hold up the caller.
class ReplacementFile {
  public:
    explicit ReplacementFile(std::string path) : path_(std::move(path)) {}
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    // Creates the temporary file. Returns false, with errno set, on failure
    // (EINTR once a cleanup signal has arrived). A new file gets `newMode`
    // when it is given (the input's permissions), else 0666 less the umask;
    // a file that is replaced keeps its own.
    bool create();
    void setNewFileMode(unsigned mode) { newMode_ = mode; }
    // Instead of `create`: the temporary is a new name of the file `source`,
    // which must be `identity` (a file another name of which was replaced
    // in the same run), so that `commit` makes the path one more name of
    // it. Returns false, with errno set, on failure (ESTALE: `source` names
    // another file by now).
    bool createLinkTo(const std::string& source, const FileIdentity& identity);
    // Between `create` and `commit`: the new file.
    bool identity(FileIdentity& identity) const;
    // Makes `commit` durable: the new file's data reach the disk before the
    // rename and the rename itself after it (see `renameDurably`).
    void setDurable(bool durable) { durable_ = durable; }
    // What the caller found at the path just before (`existing` null: no
    // file), so that `create` need not look again.
    void setKnownTarget(const struct stat* existing) {
        haveKnown_ = true;
        knownExists_ = existing != nullptr;
        if (existing != nullptr) {
            known_ = *existing;
        }
    }
    // Makes `commit` replace the path only while it still names `identity`
    // (a run in place: the input as it was read), so that a file another
    // program saved there meanwhile is never lost; see `renameReleasing`.
    void setExpectedTarget(const FileIdentity& identity) {
        haveExpected_ = true;
        expected_ = identity;
    }
    // Makes `commit` keep the file it replaces as the target's name +
    // `suffix` first (see `keepBackup`); a file standing there already fails
    // the commit (backupExists()), and nothing is replaced.
    void setBackupSuffix(std::string suffix) { backupSuffix_ = std::move(suffix); }
    bool backupExists() const { return backupExists_; }
    // Where the backup goes: beside the file replaced (the target of a
    // symbolic link, not the link). After `create`.
    std::string backupPath() const { return target_ + backupSuffix_; }
    // Gives the temporary file the owner, group and extended attributes of
    // `source` (see `copyOwnerAndAttributes`); nothing for a direct write.
    // Between `create` and `release`.
    void keepOwnerAndAttributesOf(const std::string& source);
    // The open temporary file. Its owner must close it before `commit`.
    std::FILE* release();
    // Renames the closed temporary file over the path. Returns false, with
    // errno set, on failure; the temporary file is then removed, unless the
    // failure came after the rename (syncing the directory of a durable
    // replacement): the new file then stands at the path.
    bool commit();
    // After a failed `commit`: the path no longer named the expected file,
    // so nothing was replaced.
    bool targetChanged() const { return targetChanged_; }
    // Removes the temporary file, if any.
    void discard();

    const std::string& path() const { return path_; }
    const std::string& temporaryPath() const { return temporary_; }

  private:
    bool createDirect(int fd);
    // Makes the temporary at the path's temporary name (see
    // `temporaryStemFor`) with `make`, which returns a descriptor of the new
    // file or -1 with errno set; registers it.
    int createTemporary(const std::function<int(const std::string&)>& make);

    std::string path_;
    std::string target_;  // the file the rename replaces
    std::string temporary_;
    LiveTemporary live_;
    unsigned mode_ = 0;
    unsigned newMode_ = 0;  // 0: from the umask
    bool haveKnown_ = false;
    bool knownExists_ = false;
    struct stat known_ {};
    bool direct_ = false;
    bool durable_ = false;
    bool haveExpected_ = false;
    FileIdentity expected_;
    bool targetChanged_ = false;
    std::string backupSuffix_;
    bool backupExists_ = false;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

}  // namespace jpegnorm
