#pragma once

#include <sys/stat.h>

#include <string>

namespace jpegnorm {

class Node;

// What writing an output keeps of its input besides the bytes.
struct OutputRequest {
    const struct stat* input = nullptr;  // the input's status, taken before it was read
    bool keepOwner = false;              // in place: the owner and group, where allowed
    bool keepTimes = false;              // the modification and access times
    // In place: the input's path, whose owner, group and extended attributes
    // the output keeps (instead of keepOwner's owner and group alone).
    const char* keepAttributesOf = nullptr;
};

// Writes the tree to `path`, which it replaces only once the output is
// complete ("-": standard output, written directly). Returns the exit status:
// 0, or kExitOutput after reporting "cannot write output '<path>'..." (a tree
// that cannot be written has reported its own reason first).
int writeOutputFile(Node& root, const std::string& path, const OutputRequest& request);

}  // namespace jpegnorm
