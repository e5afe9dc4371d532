#pragma once

#include <string>

#include "io/fault.h"
#include "io/file_identity.h"

namespace jpegnorm {

// Keeps the file at `target` under the name `backup` before it is replaced,
// never replacing a file that stands at `backup` already: that may be the
// backup of an earlier run, the true original. The backup is a second link
// to the very file (its bytes, mode, owner, times and attributes as they
// are, at no cost); where the file system has no hard links (FAT, exFAT) it
// is a copy made with O_EXCL, with the file's mode and times. With
// `expected`, the file kept must be that one (the input as it was read).
// Returns the backup's own identity, or the failure: Status::NotWritten with
// the system's reason (EEXIST as its `systemError` when a file stands at
// `backup`), or `targetChanged` (see durable_rename.h) when `target` is not
// the expected file. On failure no backup is left.
Expected<FileIdentity> keepBackup(const std::string& target, const std::string& backup,
                                  const FileIdentity* expected, bool durable);

// Removes the backup `keepBackup` made, after the replacement failed, if it
// is still that file.
void dropBackup(const std::string& backup, const FileIdentity& made);

}  // namespace jpegnorm
