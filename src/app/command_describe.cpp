/*
 * Runs one describe command from its arguments to its exit status: the parsed paths become an
 * input and a description sink, one run joins them, and the lines that run collected are printed
 * only after it returns.
 */
#include "app/command_describe.h"

#include <memory>

#include "app/batch_report.h"
#include "app/command.h"
#include "app/command_line.h"
#include "app/report_lines.h"
#include "app/run.h"
#include "io/diagnostics.h"
#include "io/signal_cleanup.h"
#include "io/standard_descriptors.h"

namespace jpegnorm {

int runDescribeCommand(int argc, char** argv) {
    // Comes before any file is opened: POSIX hands out the lowest free descriptor, so a file
    // opened while 2 is closed would receive the error messages.
    openClosedStandardDescriptors();
    installSignalCleanup();
    const ParsedDescribeCommandLine parsed = parseDescribeCommandLine(argc, argv);
    // The parser has already printed the help, version or usage error, so only the status is left
    // to choose here.
    if (parsed.outcome != ParsedDescribeCommandLine::Outcome::Run) {
        return parsed.outcome == ParsedDescribeCommandLine::Outcome::Answered ? kExitOk
                                                                              : kExitUsage;
    }
    const DescribeCommandLine& arguments = parsed.command;
    RunInput input;
    input.path = arguments.inPath;
    // Warnings about the input name it: "warning: <in file>: ...".
    input.name = arguments.inPath;
    RunOptions options;
    options.normalise = arguments.normalized;
    const std::unique_ptr<Sink> sink = makeDescriptionSink(arguments.outDir);
    const RunOutcome outcome = runInput(input, *sink, options);
    printLines(outcome.lines);
    // Adds a line after the collected ones; the status returned stays the run's own.
    if (outcome.status == exitStatus(kCannotLoad)) {
        report(Severity::Info, "file '%s' cannot open!\n", printablePath(arguments.inPath).c_str());
    }
    return outcome.status;
}

}  // namespace jpegnorm
