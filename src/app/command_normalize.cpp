#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "app/command.h"
#include "app/pipeline.h"
#include "io/diagnostics.h"
#include "io/input_buffer.h"
#include "io/replacement_file.h"

namespace jpegnorm {

namespace {

void printHelp(const char* program) {
    std::printf(
        "usage: %s <in file> <out file>\n"
        "\n"
        "Rewrites a JPEG file that carries EXIF data as a normalised JPEG:\n"
        "SOI and the EXIF segment lead, only IFD0 (sorted, with its\n"
        "sub-directories) is kept, the Exif pixel dimensions are taken from\n"
        "the frame, quantisation and Huffman tables are merged where that\n"
        "leaves decoding unchanged, and other metadata segments are dropped.\n"
        "The image data is never changed. The output replaces <out file> only\n"
        "once it is complete; <in file> and <out file> may be the same file.\n"
        "\n"
        "Exit status: 0 success, 1 usage or input that cannot be loaded,\n"
        "2 input rejected as a JPEG stream, 3 output not written.\n",
        program);
}

// One line naming the output; the reason when the system gave one (a tree
// that cannot be written has printed its own reason already).
int failOutput(const char* path, int error) {
    if (error != 0) {
        report(Severity::Error, "cannot write output '%s': %s\n", path, std::strerror(error));
    } else {
        report(Severity::Error, "cannot write output '%s'\n", path);
    }
    return kExitOutput;
}

}  // namespace

int runNormalizeCommand(int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "jpegnorm";
    if (answerInfoOption(argc, argv, "jpegnorm", printHelp)) {
        return kExitOk;
    }
    if (argc < 3) {
        report(Severity::Info, "usage: %s <in file> <out file>\n", program);
        return kExitUsage;
    }
    const char* inPath = argv[1];
    const char* outPath = argv[2];

    InputBuffer input;
    if (!input.load(inPath)) {
        report(Severity::Info, "file '%s' cannot open!\n", inPath);
        return kExitUsage;
    }
    // Warnings about the input name it: "warning: <in file>: ...".
    const DiagnosticsSubject subject(inPath);
    // An input that changed under the run fails as one that could not be
    // read whole, whatever the run made of it.
    const auto inputChanged = [&] {
        if (input.stillAsLoaded()) {
            return false;
        }
        report(Severity::Info, "file '%s' cannot open!\n", inPath);
        return true;
    };
    std::unique_ptr<Node> root = buildTree(input, true);
    if (!root) {
        return inputChanged() ? kExitUsage : kExitRejected;
    }

    ReplacementFile output(outPath);
    if (!output.create()) {
        return failOutput(outPath, errno);
    }
    errno = 0;
    if (!writeTree(*root, output.release())) {
        const int error = errno;
        output.discard();
        return inputChanged() ? kExitUsage : failOutput(outPath, error);
    }
    if (inputChanged()) {
        output.discard();
        return kExitUsage;
    }
    if (!output.commit()) {
        return failOutput(outPath, errno);
    }
    return kExitOk;
}

}  // namespace jpegnorm
