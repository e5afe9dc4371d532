#include "app/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <string>

#include "io/diagnostics.h"

namespace jpegnorm {

namespace {

constexpr const char* kDescription =
    "Rewrites JPEG files that carry EXIF data as normalised JPEGs: SOI and the\n"
    "EXIF segment lead, only IFD0 (sorted, with its sub-directories) is kept,\n"
    "the Exif pixel dimensions are taken from the frame, quantisation and\n"
    "Huffman tables are merged where that leaves decoding unchanged, and other\n"
    "metadata segments are dropped. The image data is never changed. An output\n"
    "replaces its file only once it is complete; <in file> and <out file> may\n"
    "be the same file. '-' as <in file> reads standard input, as <out file>\n"
    "writes standard output.\n"
    "\n"
    "More than one file needs one of --in-place, --output-dir or --check.\n";

constexpr const char* kExitStatuses =
    "Exit status: 0 success (with --check: no file would change), 1 usage or\n"
    "input that cannot be loaded, 2 input rejected as a JPEG stream, 3 output\n"
    "not written, 4 with --check: some file would change. A batch exits with\n"
    "the largest status any of its files got.\n";

void printUsage(const char* program, bool batchLine) {
    report(Severity::Info, "usage: %s <in file> <out file>\n", program);
    if (batchLine) {
        report(Severity::Info, "       %s (-i | -o DIR | --check) [options] PATH...\n", program);
    }
}

// CLI11's help with our usage lines first and the exit statuses last.
class HelpFormatter : public CLI::Formatter {
  public:
    explicit HelpFormatter(std::string program) : program_(std::move(program)) {}
    std::string make_description(const CLI::App*) const override { return {}; }
    std::string make_usage(const CLI::App*, std::string) const override {
        return "usage: " + program_ + " <in file> <out file>\n       " + program_ +
               " (-i | -o DIR | --check) [options] PATH...\n\n" + kDescription;
    }
    std::string make_footer(const CLI::App*) const override {
        return std::string("\n") + kExitStatuses;
    }

  private:
    std::string program_;
};

// ".JPG", "jpg" -> ".jpg".
std::string normalisedExtension(std::string extension) {
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension.empty() || extension.front() != '.') {
        extension.insert(extension.begin(), '.');
    }
    return extension;
}

ParsedCommandLine usageError(const char* program, const std::string& reason) {
    report(Severity::Error, "jpegnorm: %s\n", reason.c_str());
    printUsage(program, true);
    return {};
}

// The kinds each --keep and --drop names, set in `options`; the reason of the
// first list that names no kind, or empty.
std::string chooseKinds(const std::vector<std::string>& kept,
                        const std::vector<std::string>& dropped, Options& options) {
    std::string reason;
    for (const std::string& list : kept) {
        if (!chooseKept(list, options, reason)) {
            return "--keep: " + reason;
        }
    }
    for (const std::string& list : dropped) {
        if (!chooseDropped(list, options, reason)) {
            return "--drop: " + reason;
        }
    }
    return {};
}

// The combinations that make no sense, in the words a user needs.
std::string conflictOf(const CommandLine& c, bool haveExtensions, bool haveJobs) {
    if (c.batch()) {
        if (c.paths.empty() && c.filesFrom.empty()) {
            return "no input paths";
        }
        if (std::find(c.paths.begin(), c.paths.end(), "-") != c.paths.end()) {
            return "standard input ('-') cannot be part of a batch";
        }
        if (c.nulSeparated && c.filesFrom.empty()) {
            return "--null needs --files-from";
        }
        return {};
    }
    const char* batchOnly = c.recursive            ? "--recursive"
                            : haveExtensions       ? "--ext"
                            : !c.filesFrom.empty() ? "--files-from"
                            : c.nulSeparated       ? "--null"
                            : haveJobs             ? "--jobs"
                            : c.verbose            ? "--verbose"
                            : c.json               ? "--json"
                            : c.failFast           ? "--fail-fast"
                                                   : nullptr;
    if (batchOnly != nullptr) {
        return std::string(batchOnly) + " needs --in-place, --output-dir or --check";
    }
    if (c.paths.size() > 2) {
        return "more than two paths need --in-place, --output-dir or --check";
    }
    return {};
}

}  // namespace

ParsedCommandLine parseCommandLine(int argc, char** argv) {
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "jpegnorm";
    ParsedCommandLine parsed;
    CommandLine& c = parsed.command;

    CLI::App app{"", "jpegnorm"};
    app.formatter(std::make_shared<HelpFormatter>(program));
    bool inPlace = false;
    bool check = false;
    bool showVersion = false;
    std::vector<std::string> extensions;
    unsigned jobs = 0;
    app.add_option("paths", c.paths,
                   "<in file> <out file>, or the files and directories of a batch");
    app.add_flag("-i,--in-place", inPlace, "normalise each file over itself");
    CLI::Option* outputDir =
        app.add_option("-o,--output-dir", c.outputDir,
                       "write the outputs under DIR (created when missing), mirroring the\n"
                       "directories given as inputs")
            ->type_name("DIR");
    app.add_flag("--check", check,
                 "write nothing; list each file whose normalised form differs from it\n"
                 "(exit 4 when any would change)");
    app.add_flag("-r,--recursive", c.recursive,
                 "walk directories (symbolic links to directories are not followed)");
    app.add_option("--ext", extensions,
                   "file name endings taken from walked directories, any case\n"
                   "(default: jpg,jpeg,jpe)")
        ->delimiter(',')
        ->type_name("LIST");
    app.add_option("--files-from", c.filesFrom, "read input paths from FILE ('-': standard input)")
        ->type_name("FILE");
    app.add_flag("-0,--null", c.nulSeparated,
                 "paths in --files-from end with NUL, not newline; --check lists\n"
                 "paths ending with NUL");
    app.add_option("-j,--jobs", jobs, "files normalised at once (default: one per core)")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N");
    app.add_flag("-p,--preserve", c.preserveTimes,
                 "give each output the modification and access times of its input");
    app.add_flag("-q,--quiet", c.quiet, "print no warnings");
    app.add_flag("-v,--verbose", c.verbose, "one line per file with its size before and after");
    app.add_flag("--json", c.json, "one JSON object per file on standard output (JSON Lines)");
    app.add_flag("--fail-fast", c.failFast, "start no further file after the first failure");
    // One value each time, so that the paths after it stay paths.
    std::vector<std::string> keptKinds;
    std::vector<std::string> droppedKinds;
    app.add_option("--keep", keptKinds,
                   "also keep these kinds, comma-separated: xmp, iptc, comment,\n"
                   "thumbnail, app")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("LIST");
    app.add_option("--drop", droppedKinds,
                   "also drop these kinds, comma-separated: gps, makernote, serial,\n"
                   "private (gps and serial)")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("LIST");
    app.add_flag("--drop-gps", c.options.dropGps, "the same as --drop gps");
    app.add_flag("--version", showVersion, "print the version and exit");

    // CLI11 reports through exceptions; they end here, turned into outcomes.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        parsed.outcome = ParsedCommandLine::Outcome::Answered;
        return parsed;
    } catch (const CLI::ParseError& error) {
        return usageError(program, error.what());
    }
    if (showVersion) {
        std::printf("jpegnorm %s\n", JPEGNORM_VERSION);
        parsed.outcome = ParsedCommandLine::Outcome::Answered;
        return parsed;
    }

    if (outputDir->count() > 0 && c.outputDir.empty()) {
        return usageError(program, "--output-dir needs a directory");
    }
    if (int{inPlace} + int{check} + int{!c.outputDir.empty()} > 1) {
        return usageError(program, "--in-place, --output-dir and --check exclude each other");
    }
    if (inPlace) {
        c.mode = CommandLine::Mode::InPlace;
    } else if (check) {
        c.mode = CommandLine::Mode::Check;
    } else if (!c.outputDir.empty()) {
        c.mode = CommandLine::Mode::OutputDir;
    }
    if (!extensions.empty()) {
        c.extensions.clear();
        for (std::string& extension : extensions) {
            c.extensions.push_back(normalisedExtension(std::move(extension)));
        }
    }
    if (const std::string wrong = chooseKinds(keptKinds, droppedKinds, c.options); !wrong.empty()) {
        return usageError(program, wrong);
    }
    c.jobs = jobs;
    const std::string conflict = conflictOf(c, !extensions.empty(), jobs != 0);
    if (!conflict.empty()) {
        return usageError(program, conflict);
    }
    if (!c.batch() && c.paths.size() < 2) {
        printUsage(program, false);
        return parsed;
    }
    parsed.outcome = ParsedCommandLine::Outcome::Run;
    return parsed;
}

}  // namespace jpegnorm
