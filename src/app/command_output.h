#pragma once

#include <sys/stat.h>

#include <string>

namespace jpegnorm {

class InputBuffer;
class Node;

// What writing an output keeps of its input besides the bytes.
struct OutputRequest {
    const struct stat* input = nullptr;  // the input's status, taken before it was read
    bool keepOwner = false;              // in place: the owner and group, where allowed
    bool keepTimes = false;              // the modification and access times
    // In place: the input's path, whose owner, group and extended attributes
    // the output keeps (instead of keepOwner's owner and group alone).
    const char* keepAttributesOf = nullptr;
    // Checked before the output replaces anything: an input that changed
    // while the run read it must not leave an output made of it.
    const InputBuffer* source = nullptr;
};

// Writes the tree to `path`, which it replaces only once the output is
// complete ("-": standard output, written directly). Returns the exit status:
// 0; kExitOutput after reporting "cannot write output '<path>'..." (a tree
// that cannot be written has reported its own reason first); kExitUsage when
// the source changed under the run (a short read has been reported; nothing
// was replaced, but standard output has had the bytes).
int writeOutputFile(Node& root, const std::string& path, const OutputRequest& request);

}  // namespace jpegnorm
