#pragma once

#include <string>

namespace jpegnorm {

// Renames the complete file `temporary` over `target` so that the
// replacement survives a power cut once the call returns: the new file's
// data are synced before the rename, its directory after it. Threads that
// replace files at once share the waits: their data syncs run side by side,
// which a journalling file system joins into shared commits, and renames
// into one directory made while its sync was under way are covered together
// by the next one (group commit). Returns 0, or the errno of the step that
// failed; `renamed` says whether the rename was made (a failure after it
// leaves the new file in place, not known to be durable). Every replaced
// file is released off the calling thread (see `DescriptorReleaser`).
int renameDurably(const std::string& temporary, const std::string& target, bool& renamed);

// Renames `temporary` over `target` (atomic, not durable): the replaced
// file, held open across the rename, is closed off the calling thread (see
// `DescriptorReleaser`). Returns 0 or the errno of the rename.
int renameReleasing(const std::string& temporary, const std::string& target);

}  // namespace jpegnorm
