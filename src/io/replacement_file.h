#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "io/fault.h"
#include "io/file_identity.h"
#include "io/signal_cleanup.h"

namespace jpegnorm {

// A file that replaces `path` only once it is complete: the bytes go to a
// temporary file in the same directory, which `commit` renames over `path`.
// Until then, and whenever anything fails, whatever stood at `path` stays as
// it was; a temporary file that was not committed is removed, also when a
// cleanup signal ends the process (see `installSignalCleanup`). A symbolic
// link to a regular file stays a link: the file it names is replaced. Only a
// regular file is replaced: a path that names anything else (a device, a
// pipe) or an open descriptor of the process (/dev/stdout, /dev/fd/N) is
// refused by `create`; such a path is written through by its caller.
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

    // Creates the temporary file. Fails with Status::NotWritten and the
    // system's reason (EINTR once a cleanup signal has arrived; EISDIR for a
    // directory; EINVAL for a path that is no regular file nor a new one).
    // A new file gets `newMode`
    // when it is given (the input's permissions), else 0666 less the umask;
    // a file that is replaced keeps its own.
    Fault create();
    void setNewFileMode(unsigned mode) { newMode_ = mode; }
    // Instead of `create`: the temporary is a new name of the file `source`,
    // which must be `identity` (a file another name of which was replaced
    // in the same run), so that `commit` makes the path one more name of
    // it. Fails with Status::NotWritten and the system's reason (ESTALE:
    // `source` names another file by now).
    Fault createLinkTo(const std::string& source, const FileIdentity& identity);
    // Between `create` and `commit`: the new file, by its device and inode
    // (which is what tells it from others; its size and times are those of
    // when it was made, before anything was written to it).
    bool identity(FileIdentity& identity) const;
    // Makes `commit` durable: the new file's data reach the disk before the
    // rename and the rename itself after it (see `renameDurably`).
    void setDurable(bool durable) { durable_ = durable; }
    // What the caller found at the path just before (`existing` null: no
    // file; `link`: the path is a symbolic link, `existing` what it names),
    // so that `create` need not look again.
    void setKnownTarget(const struct stat* existing, bool link) {
        knownLink_ = link;
        setKnownTarget(existing);
    }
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
    // `source` (see `copyOwnerAndAttributes`). Between `create` and
    // `release`.
    void keepOwnerAndAttributesOf(const std::string& source);
    // The open temporary file. Its owner must close it before `commit`.
    std::FILE* release();
    // The same as a descriptor, which writing through saves the stdio
    // stream's calls (fcntl, lseek); -1 when there is none.
    int releaseDescriptor();
    // Renames the closed temporary file over the path. Fails with
    // Status::NotWritten and the system's reason, or with `targetChanged`
    // (see durable_rename.h: the path no longer named the expected file, so
    // nothing was replaced); the temporary file is then removed, unless the
    // failure came after the rename (syncing the directory of a durable
    // replacement): the new file then stands at the path.
    Fault commit();
    // After a failed `commit`: its failure was `targetChanged`.
    bool targetChanged() const { return targetChanged_; }
    // Removes the temporary file, if any.
    void discard();

    const std::string& path() const { return path_; }
    const std::string& temporaryPath() const { return temporary_; }

  private:
    // Makes the temporary at the path's temporary name (see
    // `temporaryStemFor`) with `make`, which returns a descriptor of the new
    // file or -1 with errno set (as the system calls it makes); registers it.
    // Returns its descriptor.
    Expected<int> createTemporary(const std::function<int(const std::string&)>& make);

    std::string path_;
    std::string target_;  // the file the rename replaces
    std::string temporary_;
    LiveTemporary live_;
    unsigned mode_ = 0;
    unsigned newMode_ = 0;  // 0: from the umask
    bool haveKnown_ = false;
    bool knownExists_ = false;
    std::optional<bool> knownLink_;  // unknown: `create` looks
    struct stat known_ {};
    bool haveMade_ = false;  // `made_` is the temporary made by `create`
    struct stat made_ {};
    bool durable_ = false;
    bool haveExpected_ = false;
    FileIdentity expected_;
    bool targetChanged_ = false;
    std::string backupSuffix_;
    bool backupExists_ = false;
    int fd_ = -1;  // the temporary, open until `release`
    bool committed_ = false;
};

}  // namespace jpegnorm
