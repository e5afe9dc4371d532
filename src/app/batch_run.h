#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/batch_inputs.h"
#include "app/command_line.h"
#include "io/diagnostics.h"
#include "jpegnorm/jpegnorm.h"

namespace jpegnorm {

// What became of one file of a batch.
struct FileOutcome {
    int status = 0;        // the file's exit status: 0, 1 unreadable, 2, 3, 4 would change
    bool changed = false;  // --check: the normalised form differs from the file
    std::size_t bytesIn = 0;
    std::size_t bytesOut = 0;  // written, or with --check the normalised size
    bool haveBytesOut = false;
    std::vector<Dropped> dropped;
    std::size_t thumbnailBytes = 0;
    std::vector<Diagnostic> lines;  // everything the run reported, in order
};

// Normalises, writes or checks one file, collecting what it reports. Safe to
// run on several threads at once for different items.
FileOutcome runItem(const BatchItem& item, const CommandLine& command);

// Runs `command`'s batch: every item, `jobs` at a time, the reports in the
// order of the items. Returns the batch's exit status.
int runBatch(const CommandLine& command);

}  // namespace jpegnorm
