#include <cstdio>
#include <memory>
#include <string>

#include "app/batch_report.h"
#include "app/batch_run.h"
#include "app/command.h"
#include "app/command_line.h"
#include "app/file_run.h"
#include "app/report_lines.h"
#include "app/run.h"
#include "io/diagnostics.h"
#include "io/replacement_file.h"

namespace jpegnorm {

namespace {

// `jpegnorm <in file> <out file>`: its messages go where they always went,
// without the batch's prefix; -v and --json add the batch's report of it.
int runSingle(const CommandLine& command) {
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
    if (outcome.status == kExitUsage) {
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

}  // namespace

int runNormalizeCommand(int argc, char** argv) {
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
    if (parsed.command.batch()) {
        return runBatch(parsed.command);
    }
    return runSingle(parsed.command);
}

}  // namespace jpegnorm
