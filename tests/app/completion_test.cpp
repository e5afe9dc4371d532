// The options of jpegnorm and jpegnorm-describe as their users meet them
// outside --help: the bash and zsh completions (completion/) and the manual
// pages (doc/*.1) list every option the commands take, and the bash
// completion offers options, option values and file names.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "test_support.h"

namespace jpegnorm {

namespace {

// Handed to bash as the argument after the -c text, where it becomes $0. The path therefore never
// has to be quoted inside the shell code.
const std::string kScript = sourcePath("completion/jpegnorm.bash");

std::string textOf(const std::string& path) {
    const Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The options `--help` lists: "  -o,--output-dir DIR   ..." gives -o and
// --output-dir, "  --verify[=PROOF]  ..." --verify.
std::set<std::string> helpOptions(const std::string& tool) {
    const ProcessResult help = runProcess({toolPath(tool), "--help"});
    EXPECT_EQ(help.status, 0);
    std::set<std::string> options;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("  -")) {
            continue;
        }
        // "  --verify[=PROOF]  ...": the name ends before its optional value.
        std::istringstream names(line.substr(2, line.find_first_of(" [", 2) - 2));
        for (std::string name; std::getline(names, name, ',');) {
            options.insert(name);
        }
    }
    return options;
}

// Words of a shell variable of the completion script.
std::set<std::string> completionOptions(const std::string& variable) {
    // The variable is expanded without quotes so that bash splits it into words and printf puts
    // each on its own line. It has to be a plain string: of an array, this form would give the
    // first element only. The && makes a script that fails to load show up in the status.
    const ProcessResult r =
        runProcess({"/bin/bash", "-c", ". \"$0\" && printf '%s\\n' $" + variable, kScript});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> options;
    std::istringstream words(r.out);
    for (std::string word; words >> word;) {
        options.insert(word);
    }
    return options;
}

// The options the zsh completion declares for `command`: its _arguments specs,
// printed by a stand-in for _arguments, such as "(-i --in-place)-o+[...]:...",
// give "-o".
std::set<std::string> zshOptions(const std::string& command) {
    // -f keeps the user's zsh startup files out of the result. The script path arrives as $0 and
    // the command as $1, which is stored in `service`, the variable by which a zsh completion
    // learns the command it serves.
    const ProcessResult r = runProcess(
        {"/usr/bin/zsh", "-fc", "_arguments() { print -rl -- \"$@\" }; service=$1; source $0",
         sourcePath("completion/_jpegnorm"), command});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> options;
    std::istringstream specs(r.out);
    for (std::string spec; std::getline(specs, spec);) {
        // The prefixes are removed in the order in which a spec has them: first the list of
        // excluded options in parentheses, then the star of a repeatable option. What is left
        // begins with the name, which ends at the first of "[+=:".
        if (spec.starts_with("(")) {
            spec.erase(0, spec.find(')') + 1);
        }
        if (spec.starts_with("*")) {
            spec.erase(0, 1);
        }
        const std::string name = spec.substr(0, spec.find_first_of("[+=:"));
        // -s and -S are flags of _arguments itself, not options of the command. Specs for
        // positional arguments do not begin with a dash and drop out too. A command that gained a
        // real -s or -S would need this filter changed.
        if (name.starts_with("-") && name != "-s" && name != "-S") {
            options.insert(name);
        }
    }
    return options;
}

// True when the manual names `option`: its dashes are written "\-", and the
// name is not the beginning of a longer one.
bool manualNames(const std::string& manual, const std::string& option) {
    std::string written;
    for (const char c : option) {
        written += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    // Goes on past occurrences that are only part of a longer name. "\-o" is also found inside
    // "\-\-output\-dir", where the next character is "u", so that match does not count. A
    // backslash after the match is refused as well, because it may begin the next dash, as when
    // "--output" is sought there.
    for (std::size_t at = manual.find(written); at != std::string::npos;
         at = manual.find(written, at + 1)) {
        const std::size_t end = at + written.size();
        const char next = end < manual.size() ? manual[end] : ' ';
        if (!std::isalnum(static_cast<unsigned char>(next)) && next != '\\') {
            return true;
        }
    }
    return false;
}

TEST(CompletionTest, EveryOptionIsCompletedAndInTheManual) {
    struct Case {
        const char* tool;
        const char* variable;
        const char* manual;
    };
    for (const Case& c :
         {Case{"jpegnorm", "_jpegnorm_options", "doc/jpegnorm.1"},
          Case{"jpegnorm-describe", "_jpegnorm_describe_options", "doc/jpegnorm-describe.1"}}) {
        SCOPED_TRACE(c.tool);
        const std::set<std::string> options = helpOptions(c.tool);
        // Guards against a change in the help layout that would leave `helpOptions` with nothing,
        // since the loop over the manual would then pass without checking anything.
        EXPECT_GT(options.size(), 3u);
        // Set equality works both ways: an option missing from the completion fails, and so does
        // one that it offers but --help does not list. The manual is only checked for missing
        // options.
        EXPECT_EQ(completionOptions(c.variable), options);
        const std::string manual = textOf(sourcePath(c.manual));
        for (const std::string& option : options) {
            EXPECT_TRUE(manualNames(manual, option)) << option << " is not in " << c.manual;
        }
    }
}

TEST(CompletionTest, ZshDeclaresEveryOption) {
    if (!std::filesystem::exists("/usr/bin/zsh")) {
        // In CI a missing zsh is a failure, so the check cannot drop out unnoticed. FAIL returns
        // from the test, so the skip is reached only elsewhere.
        if (inCi()) {
            FAIL() << "zsh is missing";
        }
        GTEST_SKIP() << "zsh is missing: its completion is not checked";
    }
    for (const char* tool : {"jpegnorm", "jpegnorm-describe"}) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(zshOptions(tool), helpOptions(tool));
    }
}

TEST(CompletionTest, OffersOptionsTheirValuesAndFileNames) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("lib"));
    writeFile(dir.file("photo.jpg"), cameraShapedJpeg());
    writeFile(dir.file("list.txt"), {});
    // "lib" and "list.txt" share the beginning "li", so one prefix tells the two kinds of
    // completion apart: where files are allowed both are offered, where a directory is needed only
    // `lib` is.
    const std::string lib = dir.file("lib"), photo = dir.file("photo.jpg"),
                      list = dir.file("list.txt");
    struct Case {
        std::vector<std::string> words;  // the command line, the word completed last
        std::vector<std::string> offered;
    };
    // The lists in `offered` must be sorted, as the result is sorted before the comparison.
    // "--output-dir=DIR" is given as three words because bash by default splits the line at "=".
    // For jpegnorm-describe the position counts: the second path is a directory, a third gets no
    // offers, and --normalized is not counted as a path.
    const Case cases[] = {
        {{"jpegnorm", "--ch"}, {"--check"}},
        {{"jpegnorm", "--ou"}, {"--output-dir"}},
        {{"jpegnorm", "-V"}, {"-V"}},
        {{"jpegnorm", dir.file("p")}, {photo}},
        {{"jpegnorm", dir.file("l")}, {lib, list}},
        {{"jpegnorm", "-o", dir.file("l")}, {lib}},
        {{"jpegnorm", "--output-dir", "=", dir.file("l")}, {lib}},
        {{"jpegnorm", "--files-from", dir.file("li")}, {lib, list}},
        {{"jpegnorm", "--ext", "jpg,jpeg,jpe,"}, {"jpg,jpeg,jpe,jfif"}},
        {{"jpegnorm", "-j", "x"}, {}},
        // After "--" a word is a path, whatever it begins with.
        {{"jpegnorm", "--", "--ch"}, {}},
        {{"jpegnorm-describe", "--n"}, {"--normalized"}},
        {{"jpegnorm-describe", dir.file("p")}, {photo}},
        {{"jpegnorm-describe", photo, dir.file("l")}, {lib}},
        {{"jpegnorm-describe", "--normalized", photo, dir.file("l")}, {lib}},
        {{"jpegnorm-describe", photo, lib, dir.file("l")}, {}},
    };
    for (const Case& c : cases) {
        std::string shown;
        std::string words;
        for (const std::string& word : c.words) {
            shown += " " + word;
            // The single quotes keep each word one element of COMP_WORDS, so a word must not
            // contain a single quote itself.
            words += " '" + word + "'";
        }
        SCOPED_TRACE(shown);
        const std::string function = c.words[0] == "jpegnorm" ? "_jpegnorm" : "_jpegnorm_describe";
        // Sets by hand what bash sets when Tab is pressed. COMP_CWORD is the index of the last
        // word, the one being completed: for three words it is 2. The function leaves its offers
        // in COMPREPLY.
        const std::string script = ". \"$0\" && COMP_WORDS=(" + words +
                                   ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && " + function +
                                   "; printf '%s\\n' \"${COMPREPLY[@]}\"";
        const ProcessResult r = runProcess({"/bin/bash", "-c", script, kScript});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> offered;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // For an empty COMPREPLY, printf still prints one empty line. Dropping it makes "no
            // offers" compare equal to an empty list.
            if (!line.empty()) {
                offered.push_back(line);
            }
        }
        std::sort(offered.begin(), offered.end());
        EXPECT_EQ(offered, c.offered);
    }
}

}  // namespace

}  // namespace jpegnorm
