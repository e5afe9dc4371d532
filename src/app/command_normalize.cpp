#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "app/batch_run.h"
#include "app/command.h"
#include "app/command_line.h"
#include "app/command_output.h"
#include "app/library_run.h"
#include "io/diagnostics.h"
#include "io/input_buffer.h"
#include "io/replacement_file.h"

namespace jpegnorm {

namespace {

constexpr const char* kStandardInput = "/dev/stdin";

bool sameFile(const struct stat& a, const char* path) {
    struct stat b;
    return ::stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `jpegnorm <in file> <out file>`: its messages go straight to where they
// always went.
int runSingle(const CommandLine& command) {
    const std::string& inPath = command.paths[0];
    const std::string& outPath = command.paths[1];
    const char* source = inPath == "-" ? kStandardInput : inPath.c_str();

    struct stat status;
    const bool haveStatus = ::stat(source, &status) == 0;
    InputBuffer input;
    if (!input.load(source)) {
        report(Severity::Info, "file '%s' cannot open!\n", inPath.c_str());
        return kExitUsage;
    }
    // Warnings about the input name it: "warning: <in file>: ...".
    const DiagnosticsSubject subject(inPath);
    std::vector<Dropped> dropped;
    std::size_t thumbnailBytes = 0;
    std::unique_ptr<Node> root = normalizedTree(input, command.options, dropped, thumbnailBytes);
    // An input that changed under the run fails as one that could not be
    // read whole, whatever the run made of it.
    if (!root && input.stillAsLoaded()) {
        return kExitRejected;
    }
    OutputRequest request;
    request.source = &input;
    request.input = haveStatus && S_ISREG(status.st_mode) ? &status : nullptr;
    request.keepOwner = request.input != nullptr && sameFile(status, outPath.c_str());
    request.keepAttributesOf = request.keepOwner ? source : nullptr;
    request.keepTimes = command.preserveTimes;
    const int exitStatus = root ? writeOutputFile(*root, outPath, request) : kExitUsage;
    if (exitStatus == kExitUsage) {
        report(Severity::Info, "file '%s' cannot open!\n", inPath.c_str());
    }
    return exitStatus;
}

// --quiet: the run's lines are collected, and all but the warnings printed
// as they would have been.
int runSingleQuietly(const CommandLine& command) {
    std::vector<Diagnostic> lines;
    int status;
    {
        DiagnosticsCapture capture;
        status = runSingle(command);
        lines = capture.take();
    }
    for (const Diagnostic& line : lines) {
        if (line.severity != Severity::Warning) {
            report(line.severity, "%s", line.text.c_str());
        }
    }
    return status;
}

}  // namespace

int runNormalizeCommand(int argc, char** argv) {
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
    return parsed.command.quiet ? runSingleQuietly(parsed.command) : runSingle(parsed.command);
}

}  // namespace jpegnorm
