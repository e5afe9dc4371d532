#pragma once

#include <cstddef>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "app/batch_inputs.h"
#include "app/command_line.h"
#include "app/run.h"
#include "io/diagnostics.h"
#include "jpegnorm/jpegnorm.h"

namespace jpegnorm {

// What became of one file of a batch: the outcome of its run.
using FileOutcome = RunOutcome;

// Normalises, writes or checks one file, collecting what it reports. Safe to
// run on several threads at once for different items.
FileOutcome runItem(const BatchItem& item, const CommandLine& command);

// Where the item's output goes: a comparison for --check, else its file,
// replaced safely.
std::unique_ptr<Sink> makeItemSink(const BatchItem& item, const CommandLine& command);
// What the caller of a batch hears, on the thread that called `runItems`:
// each file's outcome in the order of the items (false: stop, the files
// under way are finished and no other is started), and about ten times a
// second while it waits.
struct BatchListener {
    std::function<bool(const BatchItem&, const FileOutcome&)> file;
    std::function<bool()> tick;  // false: stop, as from `file`
};

// Runs `items` with `command`'s settings, `jobs` at a time. Returns the
// largest status of a file; kExitOutput when the listener stopped the batch.
// The one batch of the command and of the library's batch call.
int runItems(const std::vector<BatchItem>& items, const CommandLine& command, unsigned jobs,
             const BatchListener& listener);

// How many files at once: `command`'s jobs, or one per core this process
// may run on, never more than the items.
unsigned batchJobs(const CommandLine& command, std::size_t items);

// Runs `command`'s batch: every item, `jobs` at a time, the reports in the
// order of the items. Returns the batch's exit status.
int runBatch(const CommandLine& command);

}  // namespace jpegnorm
