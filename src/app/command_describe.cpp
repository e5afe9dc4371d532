#include "app/command_describe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/command.h"
#include "app/pipeline.h"
#include "io/diagnostics.h"
#include "io/input_buffer.h"
#include "io/replacement_file.h"
#include "xml/xml.h"

namespace jpegnorm {

namespace {

constexpr std::string_view kNormalizedOption = "--normalized";
constexpr const char* kDocumentName = "tree.xml";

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
        "<out dir> is created when missing; files of the same names are replaced.\n"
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

// mkdir -p: the directory and any missing parents.
bool makeDirectory(const char* path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (!error && !std::filesystem::is_directory(path, error)) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        report(Severity::Error, "cannot create directory '%s': %s\n", path,
               error.message().c_str());
        return false;
    }
    return true;
}

int failWrite(const std::string& path, int error) {
    report(Severity::Error, "cannot write '%s': %s\n", path.c_str(),
           error != 0 ? std::strerror(error) : "incomplete write");
    return kExitOutput;
}

// An input that changed under the run fails as one that could not be read
// whole, whatever the run made of it.
bool inputChanged(const InputBuffer& input, const char* inPath) {
    if (input.stillAsLoaded()) {
        return false;
    }
    report(Severity::Info, "file '%s' cannot open!\n", inPath);
    return true;
}

// tree.xml replaces an older one only once the whole description, side files
// included, has been written, from an input that did not change meanwhile.
int describeInto(Node& root, const std::string& outDir, const InputBuffer& input,
                 const char* inPath) {
    ReplacementFile document(outDir + "/" + kDocumentName);
    if (!document.create()) {
        return failWrite(document.path(), errno);
    }
    std::FILE* file = document.release();
    if (!writeXml(root, file, outDir)) {
        std::fclose(file);
        // The side file has been named already.
        return inputChanged(input, inPath) ? kExitUsage : kExitOutput;
    }
    errno = 0;
    const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) {
        return failWrite(document.path(), flushed ? errno : flushError);
    }
    if (inputChanged(input, inPath)) {
        return kExitUsage;
    }
    if (!document.commit()) {
        return failWrite(document.path(), errno);
    }
    return kExitOk;
}

}  // namespace

int runDescribeCommand(int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "jpegnorm-describe";
    if (answerInfoOption(argc, argv, "jpegnorm-describe", printHelp)) {
        return kExitOk;
    }
    Arguments arguments;
    if (!parseArguments(argc, argv, arguments)) {
        printUsage(program);
        return kExitUsage;
    }

    InputBuffer input;
    if (!input.load(arguments.inPath)) {
        report(Severity::Info, "file '%s' cannot open!\n", arguments.inPath);
        return kExitUsage;
    }
    // Warnings about the input name it: "warning: <in file>: ...".
    const DiagnosticsSubject subject(arguments.inPath);
    std::unique_ptr<Node> root = buildTree(input, arguments.normalized);
    if (!root) {
        return inputChanged(input, arguments.inPath) ? kExitUsage : kExitRejected;
    }
    if (!makeDirectory(arguments.outDir)) {
        return kExitOutput;
    }
    return describeInto(*root, arguments.outDir, input, arguments.inPath);
}

}  // namespace jpegnorm
