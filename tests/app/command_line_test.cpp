// The command lines of jpegnorm and jpegnorm-describe, through the real
// executables: each mistake is named in one line before the usage, and the
// options that take values take exactly one.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace jpegnorm {

namespace {

// `args` is taken by value because the tool's path is inserted at its front as the program to
// start. The caller's list stays as it was, so the table loops below can pass their case's own
// vector. Callers give the bare tool name and only the arguments that follow it.
ProcessResult run(const std::string& tool, std::vector<std::string> args) {
    args.insert(args.begin(), toolPath(tool));
    return runProcess(args);
}

// Begins with a space and ends with a newline so that a test can put the tool's name straight in
// front and compare the whole output of the version option.
const std::string kVersionLine = std::string(" ") + JPEGNORM_VERSION + "\n";

// A folder with a file of each kind a walk meets.
struct Folder {
    // `dir` must stay the first member: members are initialised in declaration order, and the
    // initialisers of `lib` and `photo` both call `dir.file`.
    TempDir dir;
    std::string lib = dir.file("lib");
    std::string photo = dir.file("photo.jpg");

    // The four files in `lib` have the same bytes and differ only in the spelling of their
    // endings, so a walk that lists some and not others has chosen by name. `photo` lies beside
    // `lib`, not in it, so a walk of `lib` does not meet it.
    Folder() {
        std::filesystem::create_directories(lib);
        writeFile(lib + "/a.jpg", cameraShapedJpeg());
        writeFile(lib + "/b.jpeg", cameraShapedJpeg());
        writeFile(lib + "/c.jpe", cameraShapedJpeg());
        writeFile(lib + "/d.JPG", cameraShapedJpeg());
        writeFile(photo, cameraShapedJpeg());
    }
};

TEST(CommandLineTest, EveryUsageErrorSaysWhatIsWrongBeforeTheUsage) {
    Folder f;
    const std::string jpegnorm = toolPath("jpegnorm");
    // The usage text names the program by the full path it was started with, while the error line
    // has the bare tool name. The cases expect `oneFile` when the command line holds nothing but
    // paths, or is empty, and `both` as soon as it has a word that begins with a dash.
    const std::string oneFile = "usage: " + jpegnorm + " <in file> <out file>\n";
    const std::string both =
        oneFile + "       " + jpegnorm + " (-i | -o DIR | --check) [options] PATH...\n";
    const std::string describe =
        "usage: " + toolPath("jpegnorm-describe") + " <in file> <out dir> [--normalized]\n";
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        std::string reason;  // the one line on standard error, without the prefix
        std::string usage;   // standard output
    };
    // The values 0 and 1025 lie just outside each end of the range 1 to 1024, and "abc" is no
    // number at all. A message names the long option even when the short one was typed, so "-j
    // abc" is reported as --jobs. "jpg," is refused because nothing follows its comma.
    const Case cases[] = {
        {"jpegnorm", {}, "missing <in file> and <out file>", oneFile},
        {"jpegnorm", {f.photo}, "missing <out file> after '" + f.photo + "'", oneFile},
        {"jpegnorm",
         {f.lib},
         "'" + f.lib +
             "' is a directory: a batch needs --in-place, --output-dir DIR or --check (and "
             "--recursive to walk it)",
         oneFile},
        {"jpegnorm",
         {"-j", "abc", "-i", f.photo},
         "--jobs takes a number from 1 to 1024, not 'abc'",
         both},
        {"jpegnorm",
         {"-j", "0", "-i", f.photo},
         "--jobs takes a number from 1 to 1024, not '0'",
         both},
        {"jpegnorm",
         {"--jobs=1025", "-i", f.photo},
         "--jobs takes a number from 1 to 1024, not '1025'",
         both},
        {"jpegnorm", {"-j", "1", "-j", "2", "-i", f.photo}, "--jobs is given more than once", both},
        {"jpegnorm", {"-i", f.photo, "-j"}, "--jobs needs N", both},
        {"jpegnorm", {"-o"}, "--output-dir needs DIR", both},
        {"jpegnorm", {"--ext"}, "--ext needs LIST", both},
        {"jpegnorm",
         {"-i", "--ext", "jpg,", f.lib},
         "--ext takes file name endings separated by commas, as in jpg,jpeg",
         both},
        {"jpegnorm", {"--check=maybe", f.photo}, "--check takes no value (not 'maybe')", both},
        {"jpegnorm", {"--frobnicate", f.photo, "out.jpg"}, "unknown option --frobnicate", both},
        // What was typed is quoted, never sent to the terminal as it stands.
        {"jpegnorm", {"--\x1b[2J", f.photo, "out.jpg"}, "unknown option --\\x1b[2J", both},
        {"jpegnorm",
         {"-i", "--check", f.photo},
         "--in-place, --output-dir and --check exclude each other",
         both},
        {"jpegnorm",
         {"-r", f.lib, "out"},
         "--recursive needs --in-place, --output-dir or --check",
         both},
        {"jpegnorm", {"-i"}, "no input paths", both},
        {"jpegnorm-describe", {}, "missing <in file> and <out dir>", describe},
        {"jpegnorm-describe", {f.photo}, "missing <out dir> after '" + f.photo + "'", describe},
        {"jpegnorm-describe",
         {f.photo, "--normalized"},
         "missing <out dir> after '" + f.photo + "'",
         describe},
        {"jpegnorm-describe",
         {f.photo, "out", "extra"},
         "more than two paths: one <in file> and one <out dir>",
         describe},
        // A mistyped --normalized is refused, never taken for a path or ignored.
        {"jpegnorm-describe",
         {f.photo, "out", "--normalised"},
         "unknown option --normalised",
         describe},
        {"jpegnorm-describe",
         {"--normalized=maybe", f.photo, "out"},
         "--normalized takes no value (not 'maybe')",
         describe},
    };
    for (const Case& c : cases) {
        std::string shown = c.tool;
        for (const std::string& arg : c.args) {
            shown += " " + arg;
        }
        SCOPED_TRACE(shown);
        const ProcessResult r = run(c.tool, c.args);
        EXPECT_EQ(r.status, 1);
        // Compares the whole of standard error. As no reason contains a newline, equality also
        // proves that the mistake takes exactly one line and that nothing else was reported.
        EXPECT_EQ(r.err, std::string(c.tool) + ": " + c.reason + "\n");
        EXPECT_EQ(r.out, c.usage);
    }
    // Nothing was written or walked.
    EXPECT_EQ(readFile(f.photo), cameraShapedJpeg());
    EXPECT_FALSE(fileExists(f.dir.file("out")));
    EXPECT_FALSE(fileExists("out.jpg"));
}

// Each mistake CLI11 meets while it reads the arguments, and each check the
// options declare, in the command's words; with two mistakes, the one named
// is the one the command has always named, and --help and --version are
// answered before any conflict between options.
TEST(CommandLineTest, EveryCheckOfTheOptionsNamesItsMistake) {
    Folder f;
    const std::string jpegnorm = toolPath("jpegnorm");
    const std::string usage = "usage: " + jpegnorm + " <in file> <out file>\n       " + jpegnorm +
                              " (-i | -o DIR | --check) [options] PATH...\n";
    const std::string version = "jpegnorm" + kVersionLine;
    const std::string help = "(help)";  // standard output opens with the usage and goes on
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // standard error, whole
        std::string out;  // standard output, whole (or `help`)
    };
    const auto usageError = [&](const std::string& reason) {
        return Case{{}, 1, "jpegnorm: " + reason + "\n", usage};
    };
    const auto with = [](std::vector<std::string> args, Case c) {
        c.args = std::move(args);
        return c;
    };
    const Case cases[] = {
        // Values an option cannot take.
        with({"-j", "00001", "-i", f.photo},
             usageError("--jobs takes a number from 1 to 1024, not '00001'")),
        with({"-j", "+5", "-i", f.photo},
             usageError("--jobs takes a number from 1 to 1024, not '+5'")),
        with({"--check=maybe", f.photo}, usageError("--check takes no value (not 'maybe')")),
        with({"--version=maybe"}, usageError("--version takes no value (not 'maybe')")),
        // Only the value CLI11 keeps, the last, is judged; every value is quoted.
        with({"--check", "--check=maybe", f.photo},
             usageError("--check takes no value (not 'true,maybe')")),
        with({"-o", ""}, usageError("--output-dir needs a directory")),
        // Options that take their values once, or a fixed number of them.
        with({"-o", "d1", "-o", "d2", f.photo}, usageError("--output-dir is given more than once")),
        with({"--files-from", "a", "--files-from", "b", "-i"},
             usageError("--files-from is given more than once")),
        with({"--find", "gps", "--find", "serial", f.photo},
             usageError("--find is given more than once")),
        with({"--verify-pair", "a"}, usageError("--verify-pair takes 2 values, not 1")),
        with({"--verify-pair", "a", "b", f.photo},
             usageError("--verify-pair takes 2 values, not 3")),
        with({"--verify-pair", "a", "b", "--verify-pair", "c", "d"},
             usageError("--verify-pair takes 2 values, not 4")),
        // Arguments that ran out before a value.
        with({"--verify-pair"}, usageError("--verify-pair needs TEXT")),
        with({"--files-from"}, usageError("--files-from needs FILE")),
        with({"--find"}, usageError("--find needs KINDS")),
        with({"-ij"}, usageError("--jobs needs N")),
        // Unknown options, the last first.
        with({"--frobnicate", "--grok", f.photo, "out.jpg"},
             usageError("unknown option --grok --frobnicate")),
        with({"-x", f.photo, "out.jpg"}, usageError("unknown option -x")),
        // Options that exclude each other.
        with({"-i", "-o", "d", f.photo},
             usageError("--in-place, --output-dir and --check exclude each other")),
        with({"--check", "-o", "d", f.photo},
             usageError("--in-place, --output-dir and --check exclude each other")),
        with({"--find", "gps", "-i", f.photo},
             usageError("--find writes nothing: it excludes --in-place, --output-dir and --check")),
        with({"--find", "gps", "-o", "d", "--check", f.photo},
             usageError("--in-place, --output-dir and --check exclude each other")),
        // A mode given as false is no mode: --check alone.
        {{"--in-place=false", "--check", f.photo}, 4, "", f.photo + "\n"},
        {{"--check=false", "--find=gps", "--in-place=false", f.photo}, 4, "", f.photo + "\n"},
        // Two mistakes: the one named first.
        with({"-i", "--check", "--frobnicate", f.photo}, usageError("unknown option --frobnicate")),
        with({"-i", "-o", "", f.photo}, usageError("--output-dir needs a directory")),
        with({"-j", "0", "--frobnicate", "-i", f.photo}, usageError("unknown option --frobnicate")),
        with({"-j", "1", "-j", "2", "--frobnicate"}, usageError("--jobs is given more than once")),
        with({"--check=maybe", "--frobnicate"}, usageError("--check takes no value (not 'maybe')")),
        with({"--trim", "-r", f.lib, "out"},
             usageError("--recursive needs --in-place, --output-dir or --check")),
        with({"--trim", "-i", "--check", f.photo},
             usageError("--in-place, --output-dir and --check exclude each other")),
        with({"--frobnicate", "-V"}, usageError("unknown option --frobnicate")),
        with({"--check=maybe", "-V"}, usageError("--check takes no value (not 'maybe')")),
        with({"-j", "1", "-j", "2", "--help"}, usageError("--jobs is given more than once")),
        // --help and --version first.
        {{"-i", "--check", "-V"}, 0, "", version},
        {{"-j", "0", "-V"}, 0, "", version},
        {{"-V", "-i", "--check"}, 0, "", version},
        {{"--help", "-V"}, 0, "", help},
        {{"-j", "0", "--help"}, 0, "", help},
        {{"-i", "--check", "--help"}, 0, "", help},
        {{"--frobnicate", "--help"}, 0, "", help},
    };
    for (const Case& c : cases) {
        std::string shown = "jpegnorm";
        for (const std::string& arg : c.args) {
            shown += " " + arg;
        }
        SCOPED_TRACE(shown);
        const ProcessResult r = run("jpegnorm", c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.out == help) {
            EXPECT_EQ(r.out.rfind(usage + "\n", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("Exit status: "), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
    }
    EXPECT_EQ(readFile(f.photo), cameraShapedJpeg());
    EXPECT_FALSE(fileExists(f.dir.file("out")));
}

TEST(CommandLineTest, VersionAndHelpAnswerWithStatus0) {
    for (const char* tool : {"jpegnorm", "jpegnorm-describe"}) {
        for (const char* option : {"-V", "--version"}) {
            SCOPED_TRACE(std::string(tool) + " " + option);
            const ProcessResult r = run(tool, {option});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, tool + kVersionLine);
            EXPECT_EQ(r.err, "");
        }
        for (const char* option : {"-h", "--help"}) {
            SCOPED_TRACE(std::string(tool) + " " + option);
            const ProcessResult r = run(tool, {option});
            EXPECT_EQ(r.status, 0);
            // With a start position of 0, `rfind` can match only at the beginning, so this is a
            // "starts with" test. The prefix stops after "<in file> " because the usages of the
            // two tools differ from there on: one goes on with <out file>, the other with <out
            // dir>.
            EXPECT_EQ(r.out.rfind("usage: " + toolPath(tool) + " <in file> ", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("-V,--version"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Exit status: "), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
}

// --ext takes one value, comma-separated, in any case, with or without the
// dot; it can be given again. The paths after it stay paths.
TEST(CommandLineTest, ExtTakesOneValueAndLeavesThePathsAfterIt) {
    Folder f;
    // Each name carries its newline, so the expected output is a plain concatenation. Its order
    // matters: files are expected in name order, whatever order the endings were given in.
    const std::string a = f.lib + "/a.jpg\n", b = f.lib + "/b.jpeg\n", c = f.lib + "/c.jpe\n",
                      d = f.lib + "/d.JPG\n";
    struct Case {
        std::vector<std::string> ext;
        std::string listed;
    };
    // An ending is compared whole and without regard to case: "jpg" picks a.jpg and d.JPG but not
    // b.jpeg. For ".JPEG,jpe" the dot is dropped, which leaves b.jpeg and c.jpe. A second --ext
    // adds to the first: if it replaced it, "jpe" then "jpeg" would list b.jpeg alone. Without
    // --ext all four are taken.
    const Case cases[] = {
        {{"--ext", "jpg"}, a + d},
        {{"--ext=jpg"}, a + d},
        {{"--ext", ".JPEG,jpe"}, b + c},
        {{"--ext", "jpe", "--ext", "jpeg"}, b + c},
        {{}, a + b + c + d},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = {"--check", "-r"};
        args.insert(args.end(), k.ext.begin(), k.ext.end());
        // The folder comes directly after the value of --ext. If the option took more than one
        // value it would swallow the folder, and no path would be left to walk.
        args.push_back(f.lib);
        SCOPED_TRACE(k.ext.empty() ? "default" : k.ext.back());
        const ProcessResult r = run("jpegnorm", args);
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_EQ(r.out, k.listed);
        EXPECT_EQ(r.err, "");
    }
}

// `find -print0 | jpegnorm --files-from -` without -0 once checked the
// first path and reported the rest as one name.
TEST(CommandLineTest, AListWithNulBytesNeedsNull) {
    Folder f;
    const std::string list = f.dir.file("list");
    // The NUL is appended as a single char, since a string literal holding one would be cut off
    // there when converted. Every path ends with a NUL, the last one too, which is the form `find
    // -print0` writes.
    const std::string paths = f.lib + "/a.jpg" + '\0' + f.lib + "/b.jpeg" + '\0';
    writeFile(list, Bytes(paths.begin(), paths.end()));

    const ProcessResult refused = run("jpegnorm", {"--check", "--files-from", list});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "jpegnorm: '" + list +
                               "' holds NUL bytes: a list from find -print0 needs -0 (--null)\n");
    // Empty output shows that the list is refused as a whole: not even the first path, which could
    // be read correctly, is reported.
    EXPECT_EQ(refused.out, "");

    const ProcessResult taken = run("jpegnorm", {"--check", "-0", "--files-from", list});
    EXPECT_EQ(taken.status, 4) << taken.err;
    // -0 applies to the output as well: the listed names end with NUL instead of a newline, so the
    // output equals the input list byte for byte.
    EXPECT_EQ(taken.out, paths);
}

}  // namespace

}  // namespace jpegnorm
