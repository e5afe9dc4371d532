#pragma once

#include <cstddef>
#include <memory>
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

// Runs `command`'s batch: every item, `jobs` at a time, the reports in the
// order of the items. Returns the batch's exit status.
int runBatch(const CommandLine& command);

}  // namespace jpegnorm
