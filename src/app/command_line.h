#pragma once

#include <string>
#include <vector>

#include "jpegnorm/jpegnorm.h"

namespace jpegnorm {

// What `jpegnorm` was asked to do.
struct CommandLine {
    enum class Mode {
        Single,     // jpegnorm <in file> <out file>
        InPlace,    // -i PATH...
        OutputDir,  // -o DIR PATH...
        Check,      // --check PATH...
        Find,       // --find KINDS PATH...: which files carry them, nothing written
    };
    Mode mode = Mode::Single;
    std::vector<std::string> paths;  // in the order given, `--files-from` last
    std::string outputDir;
    std::string filesFrom;  // "" for none, "-" for standard input
    bool nulSeparated = false;
    bool recursive = false;
    std::vector<std::string> extensions = {".jpg", ".jpeg", ".jpe"};  // lower case, with the dot
    unsigned jobs = 0;                                                // 0: one per core
    bool preserveTimes = false;
    bool sync = false;  // --sync
    bool force = false;  // -f: the two-path form replaces an output that is another file
    bool quiet = false;
    bool verbose = false;
    bool json = false;
    bool failFast = false;
    // -o: a file that cannot be normalised is copied into the mirror as it is.
    bool copyRejected = false;
    // -o: an output newer than its input (or as new) is left as it is.
    bool update = false;
    // -i: the file replaced is kept beside the new one, its name + `backupSuffix`.
    bool backup = false;
    std::string backupSuffix;
    // --verify-pair ORIGINAL NORMALISED: the two files proved, nothing written.
    std::vector<std::string> verifyPair;
    // A batch ends with a line of totals on standard error: always with
    // --verbose, on a terminal otherwise, never with --quiet.
    bool summary = false;
    Options options;

    bool batch() const { return mode != Mode::Single; }
    // --check and --find write no file.
    bool writesNothing() const { return mode == Mode::Check || mode == Mode::Find; }
};

// The outcome of reading the arguments.
struct ParsedCommandLine {
    enum class Outcome {
        Run,       // `command` holds what to do
        Answered,  // --help or --version has been printed: exit 0
        Usage,     // a usage error, reported: exit with the usage status
    };
    Outcome outcome = Outcome::Usage;
    CommandLine command;
};

// Reads the arguments. A usage error prints its reason in one line on
// standard error ("jpegnorm: <reason>") and then the usage on standard output.
ParsedCommandLine parseCommandLine(int argc, char** argv);

// What `jpegnorm-describe` was asked to do.
struct DescribeCommandLine {
    std::string inPath;
    std::string outDir;
    bool normalized = false;
};

struct ParsedDescribeCommandLine {
    using Outcome = ParsedCommandLine::Outcome;
    Outcome outcome = Outcome::Usage;
    DescribeCommandLine command;
};

// Reads the arguments of `jpegnorm-describe`, with the same parser, help,
// version and usage errors ("jpegnorm-describe: <reason>") as `jpegnorm`.
ParsedDescribeCommandLine parseDescribeCommandLine(int argc, char** argv);

}  // namespace jpegnorm
