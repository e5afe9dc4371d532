#include "app/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/batch_report.h"
#include "io/diagnostics.h"

namespace jpegnorm {

namespace {

constexpr const char* kCommand = "jpegnorm";
constexpr const char* kDescribeCommand = "jpegnorm-describe";
constexpr unsigned kMaxJobs = 1024;
// The name of a backup is the file's own with this after it: visible in a
// file manager (unlike "~"), sorted beside its photo, not taken by a later
// walk of the folder (no JPEG ending), and unlike exiftool's "_original",
// so that neither tool takes the other's backup for its own.
constexpr const char* kBackupSuffix = ".orig";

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
    "input that cannot be loaded, 2 input rejected as a JPEG stream (or holding\n"
    "what --drop names where it cannot be removed safely), 3 output not written,\n"
    "4 with --check: some file would change (with --find: some file carries the\n"
    "kinds), 5 with --verify: the output would change the picture (not\n"
    "written), 6 with --verify=pixels: the input cannot be decoded to prove it\n"
    "(not written). A batch exits with the largest status any of its files got.\n";

constexpr const char* kDescribeDescription =
    "Describes the parsed tree of a JPEG file as XML: writes <out dir>/tree.xml\n"
    "with one element per segment, the frame header's fields, the EXIF\n"
    "directories and entries with their values, and puts the data bytes of\n"
    "every node that has data into a side file beside it (_<n>_..._<n>.dat).\n"
    "With --normalized the tree is described as jpegnorm would write it.\n"
    "<out dir> is created when missing; files of the same names are replaced\n"
    "once the whole description is written, so that a failure leaves the old\n"
    "description as it was.\n";

constexpr const char* kDescribeExitStatuses =
    "Exit status: 0 success, 1 usage or input that cannot be loaded,\n"
    "2 input rejected as a JPEG stream, 3 description not written.\n";

std::string normalizeUsage(const std::string& program, bool batchLine) {
    std::string usage = "usage: " + program + " <in file> <out file>\n";
    if (batchLine) {
        usage += "       " + program + " (-i | -o DIR | --check) [options] PATH...\n";
    }
    return usage;
}

std::string describeUsage(const std::string& program) {
    return "usage: " + program + " <in file> <out dir> [--normalized]\n";
}

// CLI11's help with our usage lines and description first and the exit
// statuses last.
class HelpFormatter : public CLI::Formatter {
  public:
    HelpFormatter(std::string head, std::string foot)
        : head_(std::move(head)), foot_(std::move(foot)) {}
    std::string make_description(const CLI::App*) const override { return {}; }
    std::string make_usage(const CLI::App*, std::string) const override { return head_; }
    std::string make_footer(const CLI::App*) const override { return "\n" + foot_; }
    // A flag that may take a value ("--verify{structure}") as "--verify[=PROOF]".
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        const std::size_t brace = name.find('{');
        if (brace != std::string::npos) {
            name.erase(brace, name.find('}', brace) + 1 - brace);
            name += "[=" + option->get_type_name() + "]";
        }
        return name;
    }
    std::string make_option_opts(const CLI::Option* option) const override {
        return option->get_name(false, true).find('{') != std::string::npos
                   ? std::string()
                   : CLI::Formatter::make_option_opts(option);
    }

  private:
    std::string head_;
    std::string foot_;
};

// One line that says what is wrong, then the usage. The reason may quote
// what was typed: it is made printable.
void reportUsageError(const char* command, const std::string& reason, const std::string& usage) {
    report(Severity::Error, "%s: %s\n", command, printablePath(reason).c_str());
    report(Severity::Info, "%s", usage.c_str());
}

// CLI11's messages in the words of the rest of the command line.
std::string reasonOf(const CLI::ParseError& error) {
    const std::string text = error.what();
    for (const std::string_view lead : {"The following argument was not expected: ",
                                        "The following arguments were not expected: "}) {
        if (text.starts_with(lead)) {
            return "unknown option " + text.substr(lead.size());
        }
    }
    // "Could not convert: --check = maybe": a value given to a flag.
    constexpr std::string_view kConversion = "Could not convert: ";
    if (text.starts_with(kConversion)) {
        const std::string rest = text.substr(kConversion.size());
        const std::size_t equals = rest.find(" = ");
        if (equals != std::string::npos) {
            return rest.substr(0, equals) + " takes no value (not '" + rest.substr(equals + 3) +
                   "')";
        }
    }
    // "--output-dir: 1 required DIR missing", "--jobs: At Most 1 required but
    // received 2".
    const std::size_t colon = text.find(": ");
    if (colon != std::string::npos) {
        const std::string name = text.substr(0, colon);
        const std::string rest = text.substr(colon + 2);
        constexpr std::string_view kRequired = " required ";
        constexpr std::string_view kMissing = " missing";
        const std::size_t required = rest.find(kRequired);
        if (required != std::string::npos && rest.ends_with(kMissing)) {
            const std::size_t from = required + kRequired.size();
            return name + " needs " + rest.substr(from, rest.size() - kMissing.size() - from);
        }
        if (rest.starts_with("At Most 1 required")) {
            return name + " is given more than once";
        }
        // "--verify-pair: At Most 2 required but received 3", "At least 2
        // required but received 1".
        constexpr std::string_view kReceived = " required but received ";
        const std::size_t received = rest.find(kReceived);
        for (const std::string_view bound : {"At Most ", "At least "}) {
            if (rest.starts_with(bound) && received != std::string::npos) {
                return name + " takes " + rest.substr(bound.size(), received - bound.size()) +
                       " values, not " + rest.substr(received + kReceived.size());
            }
        }
    }
    return text;
}

// Parses with `app`, answering --help and --version. False when the command
// ends here, with `outcome` saying how.
bool parseWith(CLI::App& app, int argc, char** argv, const char* command, const bool& showVersion,
               const std::string& usage, ParsedCommandLine::Outcome& outcome) {
    // CLI11 reports through exceptions; they end here, turned into outcomes.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        outcome = ParsedCommandLine::Outcome::Answered;
        return false;
    } catch (const CLI::ParseError& error) {
        reportUsageError(command, reasonOf(error), usage);
        outcome = ParsedCommandLine::Outcome::Usage;
        return false;
    }
    if (showVersion) {
        std::printf("%s %s\n", command, JPEGNORM_VERSION);
        outcome = ParsedCommandLine::Outcome::Answered;
        return false;
    }
    return true;
}

// "-j N": a whole number from 1 to kMaxJobs.
bool parseJobs(const std::string& text, unsigned& jobs) {
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    const unsigned long value = std::stoul(text);
    if (value < 1 || value > kMaxJobs) {
        return false;
    }
    jobs = static_cast<unsigned>(value);
    return true;
}

// "jpg,JPEG,.jpe" -> ".jpg", ".jpeg", ".jpe", for each --ext given. False
// when an ending is empty.
bool parseExtensions(const std::vector<std::string>& values, std::vector<std::string>& out) {
    for (const std::string& value : values) {
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = std::min(value.find(',', from), value.size());
            std::string extension = value.substr(from, comma - from);
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (!extension.empty() && extension.front() != '.') {
                extension.insert(extension.begin(), '.');
            }
            if (extension.size() < 2) {
                return false;
            }
            out.push_back(std::move(extension));
            if (comma == value.size()) {
                break;
            }
            from = comma + 1;
        }
    }
    return true;
}

bool isDirectory(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The kinds each --keep and --drop names, set in `options`; the reason of the
// first list that names no kind, or empty. A kind kept by default named by
// --keep adds a line to `notes`.
std::string chooseKinds(const std::vector<std::string>& kept,
                        const std::vector<std::string>& dropped, Options& options,
                        std::vector<std::string>& notes) {
    std::string reason;
    for (const std::string& list : kept) {
        if (!chooseKept(list, options, reason)) {
            return "--keep: " + reason;
        }
        if (!reason.empty()) {
            notes.push_back("--keep: " + reason);
        }
    }
    for (const std::string& list : dropped) {
        if (!chooseDropped(list, options, reason)) {
            return "--drop: " + reason;
        }
    }
    return {};
}

// The options of one kind of batch given to another, and a copy that would
// keep what the user asked to remove.
std::string mirrorConflictOf(const CommandLine& c) {
    const bool mirror = c.mode == CommandLine::Mode::OutputDir;
    if (c.copyRejected && !mirror) {
        return "--copy-rejected needs --output-dir";
    }
    if (c.update && !mirror) {
        return "--update needs --output-dir";
    }
    if (c.backup && c.mode != CommandLine::Mode::InPlace) {
        return "--backup needs --in-place";
    }
    if (c.backup && c.backupSuffix.find('/') != std::string::npos) {
        return "--backup takes a suffix of the file's name, without '/'";
    }
    const Options& o = c.options;
    if (c.copyRejected &&
        (o.dropGps || o.dropMakerNote || o.dropSerial || o.dropOwner || o.dropAll)) {
        return "--copy-rejected cannot go with --drop: a file copied as it is would keep what "
               "--drop removes";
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
        if (c.force) {
            return "--force concerns <out file> of the form <in file> <out file>";
        }
        return mirrorConflictOf(c);
    }
    const char* batchOnly = c.recursive            ? "--recursive"
                            : haveExtensions       ? "--ext"
                            : !c.filesFrom.empty() ? "--files-from"
                            : c.nulSeparated       ? "--null"
                            : haveJobs             ? "--jobs"
                            : c.failFast           ? "--fail-fast"
                                                   : nullptr;
    if (batchOnly != nullptr) {
        return std::string(batchOnly) + " needs --in-place, --output-dir or --check";
    }
    if (const std::string mirror = mirrorConflictOf(c); !mirror.empty()) {
        return mirror;
    }
    if (c.paths.size() > 2) {
        return "more than two paths need --in-place, --output-dir or --check";
    }
    if (c.json && c.paths.size() == 2 && c.paths[1] == "-") {
        return "--json writes to standard output, which the output '-' takes";
    }
    return {};
}

// What is missing when the one-file form has fewer than two paths. A lone
// directory was most likely meant as a batch.
std::string missingPathsOf(const CommandLine& c) {
    if (c.paths.empty()) {
        return "missing <in file> and <out file>";
    }
    if (isDirectory(c.paths[0])) {
        return "'" + c.paths[0] +
               "' is a directory: a batch needs --in-place, --output-dir DIR or --check "
               "(and --recursive to walk it)";
    }
    return "missing <out file> after '" + c.paths[0] + "'";
}

}  // namespace

ParsedCommandLine parseCommandLine(int argc, char** argv) {
    const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : kCommand;
    const std::string usage = normalizeUsage(program, true);
    ParsedCommandLine parsed;
    CommandLine& c = parsed.command;

    CLI::App app{"", kCommand};
    app.set_help_flag("-h,--help", "print this help and exit");
    app.formatter(std::make_shared<HelpFormatter>(usage + "\n" + kDescription, kExitStatuses));
    bool inPlace = false;
    bool check = false;
    bool showVersion = false;
    std::vector<std::string> extensions;
    std::string jobs;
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
    std::string findKinds;
    CLI::Option* find =
        app.add_option("--find", findKinds,
                       "write nothing; list each file that carries anything of these\n"
                       "kinds (as --drop names them) in any image and block (exit 4 when\n"
                       "any does); files of walked directories that are no JPEG are\n"
                       "counted and listed as not checked")
            ->type_name("KINDS");
    app.add_flag("-r,--recursive", c.recursive,
                 "walk directories (symbolic links to directories are not followed)");
    // One value each time, so that the paths after it stay paths.
    app.add_option("--ext", extensions,
                   "file name endings taken from walked directories, comma-separated,\n"
                   "any case (default: jpg,jpeg,jpe)")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("LIST");
    app.add_option("--files-from", c.filesFrom, "read input paths from FILE ('-': standard input)")
        ->type_name("FILE");
    app.add_flag("-0,--null", c.nulSeparated,
                 "paths in --files-from end with NUL, not newline; --check lists\n"
                 "paths ending with NUL");
    app.add_option("-j,--jobs", jobs, "files normalised at once, 1 to 1024 (default: one per core)")
        ->type_name("N");
    app.add_flag("-p,--preserve", c.preserveTimes,
                 "give each output the modification and access times of its input");
    app.add_flag("--sync", c.sync,
                 "make each replacement durable before it is reported (synced to the\n"
                 "disk; by default a replacement is atomic but a power cut may undo it)");
    app.add_flag("-f,--force", c.force,
                 "<out file> may be any file: by default an existing one is replaced\n"
                 "only when it is an earlier output of <in file>");
    app.add_flag("-q,--quiet", c.quiet, "print no warnings, no progress line and no summary");
    app.add_flag("-v,--verbose", c.verbose,
                 "one line per file with its size before and after, and a summary");
    app.add_flag("--json", c.json, "one JSON object per file on standard output (JSON Lines)");
    app.add_flag("--fail-fast", c.failFast, "start no further file after the first failure");
    app.add_flag("--copy-rejected", c.copyRejected,
                 "with -o: copy a file that cannot be normalised into DIR as it is,\n"
                 "so that the mirror is complete (not with --drop)");
    app.add_flag("-u,--update", c.update,
                 "with -o: skip a file whose output is as new as it or newer (as cp -u)");
    CLI::Option* backup =
        app.add_flag(std::string("--backup{") + kBackupSuffix + "}", c.backupSuffix,
                     std::string("with -i: keep each file replaced beside the new one, as its\n"
                                 "name + SUFFIX (default: ") +
                         kBackupSuffix + "); an existing backup is never replaced")
            ->type_name("SUFFIX");
    // One value each time, so that the paths after it stay paths.
    std::vector<std::string> keptKinds;
    std::vector<std::string> droppedKinds;
    app.add_option("--keep", keptKinds,
                   "also keep these kinds, comma-separated: xmp, iptc, comment,\n"
                   "thumbnail, app, rights (creator, copyright, credit and rights\n"
                   "statements in Exif, XMP and IPTC, whatever --drop names)")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("LIST");
    app.add_option("--drop", droppedKinds,
                   "also drop these kinds, comma-separated: gps, makernote, serial,\n"
                   "owner, private (gps, serial and owner: the creator goes too, unless\n"
                   "--keep rights), all (everything but what showing the picture needs),\n"
                   "from every image and block of the file")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("LIST");
    app.add_flag("--drop-gps", c.options.dropGps, "the same as --drop gps");
    std::string verifyProof;
    CLI::Option* verify =
        app.add_flag("--verify{structure}", verifyProof,
                     "write only an output proved to hold every image of the input:\n"
                     "'structure' (the default) proves each scan's data and decoding state\n"
                     "the same for every decoder, 'pixels' decodes both with libjpeg-turbo\n"
                     "and compares every sample")
            ->type_name("PROOF");
    app.add_option("--verify-pair", c.verifyPair,
                   "prove that NORMALISED holds the pictures of ORIGINAL (with --verify's\n"
                   "proof and exit status), writing nothing")
        ->expected(2)
        ->option_text("ORIGINAL NORMALISED");
    app.add_flag("--autorot", c.options.autoRotate,
                 "turn each picture upright losslessly as its Orientation says, and set\n"
                 "Orientation to 1 (refused for a side not a whole number of blocks)");
    app.add_flag("--trim", c.options.trim,
                 "with --autorot: drop the partial blocks of an edge that moves");
    app.add_flag("-V,--version", showVersion, "print the version and exit");

    if (!parseWith(app, argc, argv, kCommand, showVersion, usage, parsed.outcome)) {
        return parsed;
    }
    const auto refuse = [&](const std::string& reason) {
        reportUsageError(kCommand, reason, usage);
        return ParsedCommandLine{};
    };
    if (outputDir->count() > 0 && c.outputDir.empty()) {
        return refuse("--output-dir needs a directory");
    }
    if (int{inPlace} + int{check} + int{!c.outputDir.empty()} > 1) {
        return refuse("--in-place, --output-dir and --check exclude each other");
    }
    if (find->count() > 0 && (inPlace || check || !c.outputDir.empty())) {
        return refuse("--find writes nothing: it excludes --in-place, --output-dir and --check");
    }
    if (inPlace) {
        c.mode = CommandLine::Mode::InPlace;
    } else if (check) {
        c.mode = CommandLine::Mode::Check;
    } else if (!c.outputDir.empty()) {
        c.mode = CommandLine::Mode::OutputDir;
    } else if (find->count() > 0) {
        c.mode = CommandLine::Mode::Find;
        std::string reason;
        if (!chooseDropped(findKinds, c.options, reason)) {
            return refuse("--find: " + reason);
        }
        // Every block that may hold the kinds is looked at, kept or not.
        c.options.keepXmp = c.options.keepIptc = c.options.keepComment = true;
        c.options.keepApp = c.options.keepThumbnail = true;
    }
    if (!extensions.empty()) {
        c.extensions.clear();
        if (!parseExtensions(extensions, c.extensions)) {
            return refuse("--ext takes file name endings separated by commas, as in jpg,jpeg");
        }
    }
    std::vector<std::string> kindNotes;
    if (const std::string wrong = chooseKinds(keptKinds, droppedKinds, c.options, kindNotes);
        !wrong.empty()) {
        return refuse(wrong);
    }
    if (!jobs.empty() && !parseJobs(jobs, c.jobs)) {
        return refuse("--jobs takes a number from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                      jobs + "'");
    }
    c.backup = backup->count() > 0;
    if (c.backup && c.backupSuffix.empty()) {
        c.backupSuffix = kBackupSuffix;
    }
    if (!c.verifyPair.empty() && (c.batch() || !c.paths.empty())) {
        return refuse("--verify-pair takes its two files and no other paths or batch");
    }
    const std::string conflict = conflictOf(c, !extensions.empty(), !jobs.empty());
    if (!conflict.empty()) {
        return refuse(conflict);
    }
    if (verify->count() > 0) {
        c.options.verify = true;
        if (verifyProof == "pixels") {
            c.options.verifyProof = VerifyProof::Pixels;
        } else if (verifyProof != "structure") {
            return refuse("--verify takes structure or pixels, not '" + verifyProof + "'");
        }
    }
    if (!c.verifyPair.empty()) {
        c.options.verify = true;
    }
    if (c.options.verify && c.options.verifyProof == VerifyProof::Pixels && !verifyAvailable()) {
        return refuse(
            "--verify=pixels needs libjpeg-turbo, which this jpegnorm was built "
            "without (Debian: libjpeg62-turbo-dev)");
    }
    if (!c.verifyPair.empty()) {
        parsed.outcome = ParsedCommandLine::Outcome::Run;
        return parsed;
    }
    if (c.options.trim && !c.options.autoRotate) {
        return refuse("--trim needs --autorot");
    }
    if (c.options.autoRotate && !autoRotateAvailable()) {
        return refuse("--autorot needs libjpeg-turbo's TurboJPEG, which this jpegnorm was built "
                      "without (Debian: libturbojpeg0-dev)");
    }
    if (!c.batch() && c.paths.size() < 2) {
        // The usage of the one-file form, as it has always been printed.
        reportUsageError(kCommand, missingPathsOf(c), normalizeUsage(program, false));
        return parsed;
    }
    for (const std::string& note : kindNotes) {
        if (!c.quiet) {
            report(Severity::Warning, "%s: warning: %s\n", kCommand, note.c_str());
        }
    }
    c.summary = c.batch() && !c.quiet && (c.verbose || ::isatty(STDERR_FILENO) == 1);
    parsed.outcome = ParsedCommandLine::Outcome::Run;
    return parsed;
}

ParsedDescribeCommandLine parseDescribeCommandLine(int argc, char** argv) {
    const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : kDescribeCommand;
    const std::string usage = describeUsage(program);
    ParsedDescribeCommandLine parsed;
    DescribeCommandLine& c = parsed.command;

    CLI::App app{"", kDescribeCommand};
    app.set_help_flag("-h,--help", "print this help and exit");
    app.formatter(std::make_shared<HelpFormatter>(usage + "\n" + kDescribeDescription,
                                                  kDescribeExitStatuses));
    bool showVersion = false;
    std::vector<std::string> paths;
    app.add_option("paths", paths, "<in file> <out dir>");
    app.add_flag("--normalized", c.normalized, "describe the tree as jpegnorm would write it");
    app.add_flag("-V,--version", showVersion, "print the version and exit");

    if (!parseWith(app, argc, argv, kDescribeCommand, showVersion, usage, parsed.outcome)) {
        return parsed;
    }
    std::string wrong;
    if (paths.empty()) {
        wrong = "missing <in file> and <out dir>";
    } else if (paths.size() == 1) {
        wrong = "missing <out dir> after '" + paths[0] + "'";
    } else if (paths.size() > 2) {
        wrong = "more than two paths: one <in file> and one <out dir>";
    }
    if (!wrong.empty()) {
        reportUsageError(kDescribeCommand, wrong, usage);
        return parsed;
    }
    c.inPath = paths[0];
    c.outDir = paths[1];
    parsed.outcome = ParsedDescribeCommandLine::Outcome::Run;
    return parsed;
}

}  // namespace jpegnorm
