#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace jpegnorm {

// One file of a batch: where it is read and where its output goes (empty for
// --check). An item that cannot be run carries its status and reason, which
// the batch reports in its place.
struct BatchItem {
    std::string input;
    std::string output;
    int status = 0;      // non-zero: refused before any work
    std::string reason;  // with `status`, the message, without newline
    // With --find: a file of a walked directory that is no JPEG by its name,
    // counted and listed as not looked at.
    bool notChecked = false;
    // The input's status when it was collected, if it could be taken: a
    // batch learns each file's identity and mode once.
    bool haveStatus = false;
    struct stat inputStatus {};
    // With -o: the file standing at the output when the batch was collected.
    bool outputExists = false;
    struct stat outputStatus {};
    // In place: the index of the item of this file's first name when this
    // is another name of it (a hard link, a symbolic link), else -1. The
    // item waits for that one and then names its output too.
    std::ptrdiff_t firstName = -1;
};

// Every file the command line names: paths as given (a directory only with
// --recursive, walked in name order, symbolic links to directories not
// followed, the output directory left out), then the paths of --files-from.
// Every name is an item; the same path named twice is taken once. With --output-dir each output is mapped
// under it; an output that is its input or another item's output is refused.
// Returns false, after reporting why, when the list of --files-from cannot
// be read: a usage error, before any work.
bool collectBatch(const CommandLine& command, std::vector<BatchItem>& items);

}  // namespace jpegnorm
