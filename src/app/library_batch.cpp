// The library's batch call: the command's batch (the same items, the same
// pool, the same run of each file), its reports handed to the caller's
// callbacks instead of printed. Kept apart from the byte calls.
#include <chrono>
#include <string>
#include <vector>

#include "app/batch_inputs.h"
#include "app/batch_report.h"
#include "app/batch_run.h"
#include "app/command_line.h"
#include "app/library_run.h"
#include "io/diagnostics.h"
#include "io/signal_cleanup.h"
#include "io/standard_descriptors.h"
#include "jpegnorm/files.h"

namespace jpegnorm {

namespace {

// Translates the library's options into the command line the batch code reads, so both doors run
// the same code. The output directory is copied only in OutputDirectory mode; fields not set here
// keep CommandLine's defaults.
CommandLine commandOf(const std::vector<std::filesystem::path>& paths,
                      const BatchOptions& options) {
    CommandLine command;
    switch (options.mode) {
        case BatchOptions::Mode::InPlace:
            command.mode = CommandLine::Mode::InPlace;
            break;
        case BatchOptions::Mode::OutputDirectory:
            command.mode = CommandLine::Mode::OutputDir;
            command.outputDir = options.outputDirectory.native();
            break;
        case BatchOptions::Mode::Check:
            command.mode = CommandLine::Mode::Check;
            break;
    }
    for (const std::filesystem::path& path : paths) {
        command.paths.push_back(path.native());
    }
    command.recursive = options.recursive;
    command.extensions = options.extensions;
    command.jobs = options.jobs;
    command.failFast = options.failFast;
    command.sync = options.sync;
    command.preserveTimes = options.preserveTimes;
    command.options = options.options;
    return command;
}

// Copies out of the outcome instead of moving, since the outcome is const and still belongs to the
// caller of the listener.
FileReport reportOf(const CommandLine& command, const BatchItem& item, const FileOutcome& outcome) {
    FileReport report;
    report.input = item.input;
    report.output = item.output;
    report.status = outcome.status;
    report.result = resultName(command, outcome);
    report.messages = toMessages(outcome.lines);
    report.dropped = outcome.dropped;
    report.thumbnailBytes = outcome.thumbnailBytes;
    report.bytesIn = outcome.bytesIn;
    report.haveBytesOut = outcome.haveBytesOut;
    report.bytesOut = outcome.bytesOut;
    report.verification = outcome.verification;
    return report;
}

}  // namespace

// Checks the options, collects the items, then runs them while the listener adds up totals. Both
// early returns leave the file counts at their defaults and call no callback.
BatchResult normalizeBatch(const std::vector<std::filesystem::path>& paths,
                           const BatchOptions& options, const BatchCallbacks& callbacks) {
    // Must come before any file is opened: the system hands out the lowest free descriptor, so
    // with 1 or 2 closed an opened file could take that number and receive text meant for standard
    // output or error.
    openClosedStandardDescriptors();
    installSignalCleanupKeepingHandlers();
    const WriteSignalsHeld held;  // the workers started below inherit it
    BatchResult result;
    const CommandLine command = commandOf(paths, options);
    if (command.mode == CommandLine::Mode::OutputDir && command.outputDir.empty()) {
        result.status = kExitUsage;
        result.messages.push_back({Message::Kind::Error, "--output-dir needs DIR\n", {}});
        return result;
    }
    std::vector<BatchItem> items;
    {
        // The capture lives only in this block, so it ends before the run starts. Its lines are
        // taken before the result is tested, which passes on warnings from a successful collection
        // too.
        DiagnosticsCapture capture;
        const bool collected = collectBatch(command, items);
        result.messages = toMessages(capture.take());
        if (!collected) {
            result.status = kExitUsage;
            return result;
        }
    }
    result.files = items.size();
    const auto start = std::chrono::steady_clock::now();
    BatchTotals totals;
    std::size_t done = 0;
    BatchListener listener;
    // The file is counted before the callback is asked, so one whose callback returns false is
    // still in the totals. The lambdas hold references to locals and take no lock: calls must not
    // overlap or outlast this function.
    listener.file = [&](const BatchItem& item, const FileOutcome& outcome) {
        ++done;
        totals.add(command, outcome);
        return !callbacks.file || callbacks.file(reportOf(command, item, outcome));
    };
    listener.tick = [&] {
        if (!callbacks.progress) {
            return true;
        }
        BatchProgress progress;
        progress.done = done;
        progress.total = items.size();
        progress.bytesIn = totals.bytesIn;
        progress.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return callbacks.progress(progress);
    };
    result.status = runItems(items, command, batchJobs(command, items.size()), listener);
    result.written = totals.written;
    result.unchanged = totals.unchanged;
    result.wouldChange = totals.wouldChange;
    result.rejected = totals.rejected;
    result.failed = totals.failed;
    result.bytesIn = totals.bytesIn;
    result.bytesOut = totals.bytesOut;
    // Relies on one report per item at most: 10 items with 7 reported give 3, while a surplus
    // report would wrap the unsigned difference.
    result.notStarted = items.size() - done;
    return result;
}

}  // namespace jpegnorm
