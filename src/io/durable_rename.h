#pragma once

#include <string>

namespace jpegnorm {

// Renames the complete file `temporary` over `target` so that the
// replacement survives a power cut once the call returns: the new file's
// data are synced before the rename, its directory after it. Renames that
// threads ask for at about the same time go as one group (group commit):
// the first thread to find no group under way takes every file waiting,
// starts the write-back of all of them at once, syncs them, renames them in
// turn and syncs each of their directories once, while the others wait for
// their result. Returns 0, or the errno of the step that failed; `renamed`
// says whether the rename was made (a failure after it leaves the new file
// in place, not known to be durable). Every replaced file is released off
// the calling thread (see `DescriptorReleaser`).
int renameDurably(const std::string& temporary, const std::string& target, bool& renamed);

// Renames `temporary` over `target` (atomic, not durable): the replaced
// file, held open across the rename, is closed off the calling thread (see
// `DescriptorReleaser`). Returns 0 or the errno of the rename.
int renameReleasing(const std::string& temporary, const std::string& target);

}  // namespace jpegnorm
