#include "app/command_describe.h"

#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "app/batch_report.h"
#include "app/command.h"
#include "app/report_lines.h"
#include "app/run.h"
#include "io/diagnostics.h"
#include "io/replacement_file.h"

namespace jpegnorm {

namespace {

constexpr std::string_view kNormalizedOption = "--normalized";

void printUsage(const char* program) {
    report(Severity::Info, "usage: %s <in file> <out dir> [--normalized]\n", program);
}

void printHelp(const char* program) {
    printUsage(program);
    std::printf(
        "\n"
        "Describes the parsed tree of a JPEG file as XML: writes <out dir>/tree.xml\n"
        "with one element per segment, the frame header's fields, the EXIF\n"
        "directories and entries with their values, and puts the data bytes of\n"
        "every node that has data into a side file beside it (_<n>_..._<n>.dat).\n"
        "With --normalized the tree is described as jpegnorm would write it.\n"
        "<out dir> is created when missing; files of the same names are replaced\n"
        "once the whole description is written, so that a failure leaves the old\n"
        "description as it was.\n"
        "\n"
        "Exit status: 0 success, 1 usage or input that cannot be loaded,\n"
        "2 input rejected as a JPEG stream, 3 description not written.\n");
}

struct Arguments {
    const char* inPath = nullptr;
    const char* outDir = nullptr;
    bool normalized = false;
};

// Exactly two paths and at most the one option, in any order. An unknown
// option is refused rather than taken for a path or ignored, so that a
// mistyped --normalized never yields an unnormalised description.
bool parseArguments(int argc, char** argv, Arguments& out) {
    Arguments parsed;
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == kNormalizedOption) {
            parsed.normalized = true;
        } else if (argument.size() > 2 && argument.substr(0, 2) == "--") {
            return false;
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.size() != 2) {
        return false;
    }
    parsed.inPath = paths[0];
    parsed.outDir = paths[1];
    out = parsed;
    return true;
}

}  // namespace

int runDescribeCommand(int argc, char** argv) {
    openClosedStandardDescriptors();
    const char* program = argc > 0 ? argv[0] : "jpegnorm-describe";
    installSignalCleanup();
    if (answerInfoOption(argc, argv, "jpegnorm-describe", printHelp)) {
        return kExitOk;
    }
    Arguments arguments;
    if (!parseArguments(argc, argv, arguments)) {
        printUsage(program);
        return kExitUsage;
    }
    RunInput input;
    input.path = arguments.inPath;
    // Warnings about the input name it: "warning: <in file>: ...".
    input.name = arguments.inPath;
    RunOptions options;
    options.normalise = arguments.normalized;
    const std::unique_ptr<Sink> sink = makeDescriptionSink(arguments.outDir);
    const RunOutcome outcome = runInput(input, *sink, options);
    printLines(outcome.lines);
    if (outcome.status == kExitUsage) {
        report(Severity::Info, "file '%s' cannot open!\n", printablePath(arguments.inPath).c_str());
    }
    return outcome.status;
}

}  // namespace jpegnorm
