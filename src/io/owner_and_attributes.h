#pragma once

#include <sys/stat.h>

#include <string>

namespace jpegnorm {

// Gives the open file `fd` the owner, group and extended attributes of the
// file at `source`, as far as the process may set them; `mode` is applied
// again afterwards, since changing the owner clears set-user-ID bits. What
// cannot be kept is reported as a warning about the current input; nothing
// fails.
void copyOwnerAndAttributes(const std::string& source, int fd, unsigned mode);
// The same with the status of `source` and of `fd` known already (a
// replacement looked at both when it made the file), so that neither is
// looked at again.
void copyOwnerAndAttributes(const std::string& source, const struct stat& from, int fd,
                            const struct stat& to, unsigned mode);

}  // namespace jpegnorm
