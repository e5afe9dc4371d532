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
#include "app/kind_choice.h"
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

// Shown by --help between the usage lines and the option list. A usage error prints the usage
// lines without it.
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

// The batch line is left out when the one-file form lacks a path, so that the message shows the
// form the user was typing.
std::string normalizeUsage(const std::string& program, bool batchLine) {
    std::string usage = "usage: " + program + " <in file> <out file>\n";
    if (batchLine) {
        // Seven spaces, the width of "usage: ", line the program name up with the line above.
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
    // An option's values as CLI11 shows them, without the options it needs
    // or excludes: the descriptions say that in words.
    std::string make_option_opts(const CLI::Option* option) const override {
        if (option->get_name(false, true).find('{') != std::string::npos) {
            return {};
        }
        if (!option->get_option_text().empty()) {
            return " " + option->get_option_text();
        }
        std::string opts;
        if (option->get_type_size() != 0) {
            if (!option->get_type_name().empty()) {
                opts += " " + get_label(option->get_type_name());
            }
            if (!option->get_default_str().empty()) {
                opts += "=" + option->get_default_str();
            }
            if (option->get_expected_max() == CLI::detail::expected_max_vector_size) {
                opts += " ...";
            } else if (option->get_expected_min() > 1) {
                opts += " x " + std::to_string(option->get_expected());
            }
        }
        return opts;
    }

  private:
    std::string head_;
    std::string foot_;
};

// One line that says what is wrong, then the usage. The reason may quote
// what was typed: it is made printable.
void reportUsageError(const char* command, const std::string& reason, const std::string& usage) {
    // The reason is passed as an argument and not as the format, so a percent sign the user typed
    // stays plain text.
    report(Severity::Error, "%s: %s\n", command, printablePath(reason).c_str());
    report(Severity::Info, "%s", usage.c_str());
}

// A usage error in the command's own words, raised by a check declared on an
// option while CLI11 parses; the failure message passes it on as it is.
class UsageError : public CLI::ParseError {
  public:
    explicit UsageError(std::string reason)
        : CLI::ParseError("UsageError", std::move(reason), CLI::ExitCodes::ValidationError) {}
};

// A flag takes no value, but CLI11 reads "--check=yes" and "--check=0" as
// true and false: any other value ("--check=maybe") is refused. Only the
// value CLI11 keeps, the last one given, is judged.
CLI::Validator takesNoValue(const CLI::Option& flag) {
    return CLI::Validator(
        [&flag](std::string& value) {
            bool ignored = false;
            if (value == flag.results().back() && !CLI::detail::lexical_cast(value, ignored)) {
                // Every value given is quoted, as CLI11 has always quoted them.
                throw UsageError(flag.get_name() + " takes no value (not '" +
                                 CLI::detail::join(flag.results()) + "')");
            }
            return std::string();
        },
        "");
}

// An option that takes its values once: given again, or with more or fewer
// values than it takes, it is refused before CLI11 keeps any of them.
CLI::Validator givenOnce(const CLI::Option& option) {
    return CLI::Validator(
        [&option](std::string&) {
            const auto values = static_cast<int>(option.count());
            const int wanted = option.get_items_expected_max();
            if (wanted == 1 && values > 1) {
                throw UsageError(option.get_name() + " is given more than once");
            }
            if (values != wanted) {
                throw UsageError(option.get_name() + " takes " + std::to_string(wanted) +
                                 " values, not " + std::to_string(values));
            }
            return std::string();
        },
        "");
}

// The checks every option of `app` shares: each flag that takes no value
// refuses one, each option that takes one value (or a fixed number) refuses
// to be given twice. Unknown options are kept to be named by the caller.
void declareCommonChecks(CLI::App& app) {
    app.allow_extras();
    for (CLI::Option* option : app.get_options()) {
        if (option == app.get_help_ptr() || option->get_positional()) {
            continue;
        }
        const bool flag = option->get_items_expected_max() == 0;
        if (flag && option->get_fnames().empty()) {
            option->check(takesNoValue(*option));
        } else if (!flag && option->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw) {
            option->check(givenOnce(*option));
        }
    }
}

// The name of the option that the last argument gives ("--jobs", "-j", the
// last of "-qj"), for an option that ran out of arguments before its value.
const CLI::Option* optionOfLastArgument(const CLI::App& app, const std::vector<std::string>& args) {
    if (args.empty() || args.back().size() < 2 || args.back()[0] != '-') {
        return nullptr;
    }
    const std::string& last = args.back();
    const std::string name =
        last[1] == '-' ? last.substr(0, last.find('=')) : std::string{'-', last.back()};
    return app.get_option_no_throw(name);
}

// "unknown option --grok --frobnicate": what CLI11 kept aside, last first,
// as CLI11 itself has always listed it.
std::string unknownOptionsOf(const CLI::App& app) {
    const std::vector<std::string> rest = app.remaining();
    std::string reason = "unknown option";
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        reason += " " + *it;
    }
    return reason;
}

// CLI11's failures in the words of the rest of the command line, told by
// their kind and the options' state, not by CLI11's English texts. The
// checks declared on the options raise UsageError with their own words.
std::string failureReason(const CLI::App& app, const CLI::Error& error,
                          const std::vector<std::string>& args) {
    if (const auto* usage = dynamic_cast<const UsageError*>(&error)) {
        return usage->what();
    }
    // The arguments ran out before an option's value: "--output-dir needs DIR".
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        if (const CLI::Option* option = optionOfLastArgument(app, args)) {
            return option->get_name() + " needs " + option->get_type_name();
        }
    }
    return error.what();
}

// -V, --version. It is answered as soon as the values are read, before the
// options are checked against each other, unless --help is asked too or an
// option is unknown: those are answered first. Declared last, so that a
// value refused by an option declared before it is named first.
void addVersionFlag(CLI::App& app) {
    app.add_flag_callback(
        "-V,--version",
        [&app] {
            if (app.get_help_ptr()->count() == 0 && app.remaining().empty()) {
                throw CLI::CallForVersion();
            }
        },
        "print the version and exit");
}

// Parses with `app`, answering --help and --version. False when the command
// ends here, with `outcome` saying how.
bool parseWith(CLI::App& app, int argc, char** argv, const char* command, const std::string& usage,
               ParsedCommandLine::Outcome& outcome) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 0));
    app.failure_message([&args](const CLI::App* failed, const CLI::Error& error) {
        return failureReason(*failed, error, args);
    });
    // CLI11 reports through exceptions; they end here, turned into outcomes.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        outcome = ParsedCommandLine::Outcome::Answered;
        return false;
    } catch (const CLI::CallForVersion&) {
        std::printf("%s %s\n", command, JPEGNORM_VERSION);
        outcome = ParsedCommandLine::Outcome::Answered;
        return false;
    } catch (const CLI::ParseError& error) {
        reportUsageError(command, failureReason(app, error, args), usage);
        outcome = ParsedCommandLine::Outcome::Usage;
        return false;
    }
    if (!app.remaining().empty()) {
        reportUsageError(command, unknownOptionsOf(app), usage);
        outcome = ParsedCommandLine::Outcome::Usage;
        return false;
    }
    return true;
}

// "-j N": a whole number from 1 to kMaxJobs. Checked once the arguments are
// read, as the other values are, so that a mistake elsewhere is named first.
Expected<unsigned> parsedJobs(const std::string& text) {
    const Fault notTaken(kNotTaken, "--jobs takes a number from 1 to " + std::to_string(kMaxJobs) +
                                        ", not '" + text + "'");
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return notTaken;
    }
    // In decimal: CLI11 reads a leading 0 as octal.
    const std::string value = std::to_string(std::stoul(text));
    if (!CLI::Range(1u, kMaxJobs)(value).empty()) {
        return notTaken;
    }
    return static_cast<unsigned>(std::stoul(value));
}

// "jpg,JPEG,.jpe" -> ".jpg", ".jpeg", ".jpe", for each --ext given. Fails
// when an ending is empty.
Expected<std::vector<std::string>> parsedExtensions(const std::vector<std::string>& values) {
    std::vector<std::string> out;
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
                return Fault(kNotTaken,
                             "--ext takes file name endings separated by commas, as in jpg,jpeg");
            }
            out.push_back(std::move(extension));
            if (comma == value.size()) {
                break;
            }
            from = comma + 1;
        }
    }
    return out;
}

// stat follows symbolic links, so a link to a directory counts as one. A path that does not exist
// or cannot be examined gives false.
bool isDirectory(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The kinds each --keep and --drop names, set in `options`; fails with the
// reason of the first list that names no kind. A kind kept by default named
// by --keep adds a line to `notes`.
Fault chooseKinds(const std::vector<std::string>& kept, const std::vector<std::string>& dropped,
                  Options& options, std::vector<std::string>& notes) {
    for (const std::string& list : kept) {
        Expected<KindChoice> choice = keptKindsChosen(list, options);
        if (!choice.ok()) {
            return choice.fault().about("--keep");
        }
        options = choice->options;
        if (!choice->note.empty()) {
            notes.push_back("--keep: " + choice->note);
        }
    }
    for (const std::string& list : dropped) {
        Expected<KindChoice> choice = droppedKindsChosen(list, options);
        if (!choice.ok()) {
            return choice.fault().about("--drop");
        }
        options = choice->options;
    }
    return Fault::none();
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
    // Expects at most one path; the last message would be wrong for two.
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
    addVersionFlag(app);

    // The checks CLI11 makes as it parses, each in the words of the command.
    // (--trim needs --autorot stays below: declared, CLI11 would name it
    // before the rules of a batch, and of two mistakes the other one first.)
    declareCommonChecks(app);
    // The batch modes exclude each other by their values, checked once the
    // arguments are read: CLI11's excludes would count "--in-place=false" as
    // the mode given.

    if (!parseWith(app, argc, argv, kCommand, usage, parsed.outcome)) {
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
        Expected<KindChoice> found = droppedKindsChosen(findKinds, c.options);
        if (!found.ok()) {
            return refuse(found.fault().about("--find").message());
        }
        c.options = found->options;
        // Every block that may hold the kinds is looked at, kept or not.
        c.options.keepXmp = c.options.keepIptc = c.options.keepComment = true;
        c.options.keepApp = c.options.keepThumbnail = true;
    }
    if (!extensions.empty()) {
        c.extensions.clear();
        Expected<std::vector<std::string>> endings = parsedExtensions(extensions);
        if (!endings.ok()) {
            return refuse(endings.fault().message());
        }
        c.extensions = std::move(*endings);
    }
    std::vector<std::string> kindNotes;
    if (const Fault wrong = chooseKinds(keptKinds, droppedKinds, c.options, kindNotes)) {
        return refuse(wrong.message());
    }
    if (!jobs.empty()) {
        const Expected<unsigned> taken = parsedJobs(jobs);
        if (!taken.ok()) {
            return refuse(taken.fault().message());
        }
        c.jobs = *taken;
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
    std::vector<std::string> paths;
    app.add_option("paths", paths, "<in file> <out dir>");
    app.add_flag("--normalized", c.normalized, "describe the tree as jpegnorm would write it");
    addVersionFlag(app);
    declareCommonChecks(app);

    if (!parseWith(app, argc, argv, kDescribeCommand, usage, parsed.outcome)) {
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
