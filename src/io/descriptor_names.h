#pragma once

#include <string>

namespace jpegnorm {

// The descriptor that `path` names when it is one of the names of an open
// descriptor of this process (/dev/stdin, /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N, /proc/<own pid>/fd/N), or -1. Such a path stands
// for a descriptor the caller opened (often a shell redirection): it is
// written through, never replaced.
int descriptorNamedBy(const std::string& path);

}  // namespace jpegnorm
