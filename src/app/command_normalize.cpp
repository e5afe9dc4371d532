/*
 * Carries one `jpegnorm` invocation from raw arguments to exit status. The process is prepared
 * first, then the arguments are parsed, and a runnable command goes to exactly one of three
 * routes: the proof of a pair, a batch, or the two-path form. The two routes written here gather
 * their result in a RunOutcome and print it in the same order: captured lines, the verbose line on
 * standard error, then the JSON report on standard output. The status in that outcome is what they
 * return.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "app/batch_report.h"
#include "app/batch_run.h"
#include "app/command.h"
#include "app/command_line.h"
#include "app/fault_lines.h"
#include "app/output_verification.h"
#include "app/file_run.h"
#include "app/report_lines.h"
#include "app/run.h"
#include "io/diagnostics.h"
#include "io/input_buffer.h"
#include "io/signal_cleanup.h"
#include "io/standard_descriptors.h"

namespace jpegnorm {

namespace {

// `jpegnorm <in file> <out file>`: its messages go where they always went,
// without the batch's prefix; -v and --json add the batch's report of it.
int runSingle(const CommandLine& command) {
    // Precondition: `paths` holds at least two entries, since indexing past the end of a vector is
    // undefined.
    const std::string& inPath = command.paths[0];
    const std::string& outPath = command.paths[1];
    FileRunSettings settings;
    settings.options = command.options;
    settings.preserveTimes = command.preserveTimes;
    settings.sync = command.sync;
    settings.force = command.force;
    const RunOutcome outcome = runFile(inPath, outPath, settings);

    // With --json standard output carries the report alone.
    printLines(outcome.lines, command.quiet, command.json);
    // This message does not depend on `quiet`, so it appears even with --quiet.
    if (outcome.status == exitStatus(kCannotLoad)) {
        std::fprintf(command.json ? stderr : stdout, "file '%s' cannot open!\n",
                     printablePath(inPath).c_str());
    }
    const BatchItem item{inPath, outPath, 0, {}};
    if (command.verbose) {
        if (const std::string text = verboseText(command, outcome); !text.empty()) {
            std::fprintf(stderr, "jpegnorm: %s: %s\n", printablePath(inPath).c_str(), text.c_str());
        }
    }
    if (command.json) {
        const std::string line = jsonReport(command, item, outcome);
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return outcome.status;
}

// `jpegnorm --verify-pair ORIGINAL NORMALISED`: the proof of a pair made
// earlier, with --verify's statuses and lines; nothing is written.
int runVerifyPair(const CommandLine& command) {
    const std::string& originalPath = command.verifyPair[0];
    const std::string& normalisedPath = command.verifyPair[1];
    RunOutcome outcome;
    {
        // The inner block ends the capture before anything is printed; its lines must be taken
        // while it is still alive.
        DiagnosticsCapture capture;
        InputBuffer original;
        InputBuffer normalised;
        Fault fault = original.loadFile(originalPath.c_str(), InputBuffer::Loading::Map);
        // Follows the file being loaded, so that a failure names the right one: if the original
        // fails, the second load is skipped and this still points at the original.
        const std::string* unread = &originalPath;
        if (!fault.failed()) {
            fault = normalised.loadFile(normalisedPath.c_str(), InputBuffer::Loading::Map);
            unread = &normalisedPath;
        }
        sayLoadCode(fault);
        if (fault) {
            fault = Fault(fault.status(),
                          "cannot open '" + printablePath(*unread) + "': " + fault.message());
        } else {
            // The spans borrow the buffers' memory, so both buffers must outlive the proof.
            const auto bytesOf = [](const InputBuffer& input) {
                return std::span<const std::uint8_t>(input.data(), input.size());
            };
            outcome.bytesIn = bytesOf(original).size();
            outcome.haveBytesOut = true;
            outcome.bytesOut = bytesOf(normalised).size();
            outcome.leftAlone = true;
            fault = verifyOutput(bytesOf(original), bytesOf(normalised),
                                 command.options.verifyProof, outcome.verification);
            // Only a proof that passed is checked again: if either file changed since it was
            // loaded, the pass no longer speaks for what is on disk, and the status becomes that
            // of kInputChanged.
            if (!fault.failed()) {
                Fault changed = original.changedSinceLoad();
                if (!changed.failed()) {
                    changed = normalised.changedSinceLoad();
                }
                if (changed) {
                    sayLoadCode(changed);
                    fault = Fault::reported(kInputChanged);
                }
            }
        }
        // A fault with an empty message still sets the status below but adds no line.
        if (fault && !fault.message().empty()) {
            report(Severity::Error, "%s\n", fault.message().c_str());
        }
        outcome.status = exitStatus(fault.status());
        outcome.lines = capture.take();
    }
    printLines(outcome.lines, command.quiet, command.json);
    if (command.verbose && outcome.status == kExitOk) {
        std::fprintf(stderr, "jpegnorm: %s: proved against %s\n",
                     printablePath(normalisedPath).c_str(), printablePath(originalPath).c_str());
    }
    if (command.json) {
        const BatchItem item{originalPath, normalisedPath, 0, {}};
        const std::string line = jsonReport(command, item, outcome);
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    return outcome.status;
}

}  // namespace

int runNormalizeCommand(int argc, char** argv) {
    // Comes before any file is opened: POSIX gives out the lowest free descriptor, so with
    // descriptor 1 closed an opened file could receive the text meant for standard output.
    openClosedStandardDescriptors();
    installSignalCleanup();
    const ParsedCommandLine parsed = parseCommandLine(argc, argv);
    switch (parsed.outcome) {
        case ParsedCommandLine::Outcome::Answered:
            return kExitOk;
        case ParsedCommandLine::Outcome::Usage:
            return kExitUsage;
        case ParsedCommandLine::Outcome::Run:
            break;
    }
    // Tested before the mode, because Mode has no value for a pair: the mode alone would lead to a
    // batch or to runSingle, which reads `paths` and not `verifyPair`.
    if (!parsed.command.verifyPair.empty()) {
        return runVerifyPair(parsed.command);
    }
    if (parsed.command.batch()) {
        return runBatch(parsed.command);
    }
    return runSingle(parsed.command);
}

}  // namespace jpegnorm
