#pragma once

#include <sys/stat.h>

#include <string>

#include "io/fault.h"
#include "io/file_identity.h"

namespace jpegnorm {

// A replacement that finds another file at the target than the one it
// expected there fails with `targetChanged` (io/fault.h).

// Renames the complete file `temporary` over `target` so that the
// replacement survives a power cut once the call returns: the new file's
// data are synced before the rename, its directory after it. Threads that
// replace files at once share the waits: their data syncs run side by side,
// which a journalling file system joins into shared commits, and renames
// into one directory made while its sync was under way are covered together
// by the next one (group commit). Returns nothing, or the failure of the step
// that failed (Status::NotWritten with the system's reason, or
// `targetChanged`); `renamed` says whether the rename was made (a failure
// after it leaves the new file in place, not known to be durable). Every
// replaced file is released off the calling thread (see `DescriptorReleaser`).
Fault renameDurably(const std::string& temporary, const std::string& target, bool& renamed,
                    const FileIdentity* expected = nullptr, const struct stat* made = nullptr);

// Renames `temporary` over `target` (atomic, not durable): the replaced
// file, held open across the rename, is closed off the calling thread (see
// `DescriptorReleaser`). Returns nothing, or the failure of the rename
// (Status::NotWritten with the system's reason).
//
// With `expected`, the target is replaced only while it is still that file
// (a run in place: the input as it was read). The two files are exchanged in
// one step (renameat2 RENAME_EXCHANGE) and the one taken out is looked at:
// when another program saved a new file over the target since the caller's
// last look, the exchange is undone, nothing is replaced and the result is
// `targetChanged`. A check before a plain rename would leave a window in
// which such an edit is lost. Where the file system cannot exchange, the
// target is looked at just before a plain rename. `made`, when the caller
// has it, is the status of `temporary` (its device and inode), which the
// exchange then need not look up.
Fault renameReleasing(const std::string& temporary, const std::string& target,
                      const FileIdentity* expected = nullptr, const struct stat* made = nullptr);

}  // namespace jpegnorm
