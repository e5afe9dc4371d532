// What a batch tells its user on standard error besides the files' own
// messages: the summary at the end and the progress line on a terminal.
#include "app/batch_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>

#include "jpegnorm/jpegnorm.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

namespace fs = std::filesystem;

ProcessResult jpegnorm(std::vector<std::string> args) {
    args.insert(args.begin(), toolPath("jpegnorm"));
    return runProcess(args);
}

std::size_t normalizedSize(const Bytes& input) {
    const Result r = normalize(std::span<const std::uint8_t>(input.data(), input.size()));
    EXPECT_TRUE(r.ok());
    return r.output.size();
}

const Bytes kNotJpeg = {'G', 'I', 'F', '8', '9', 'a'};

// a.jpg changes, b.jpg (no APP1) stays as it is, c.jpg is rejected.
struct Batch {
    TempDir dir;
    std::string lib = dir.file("lib");
    std::size_t bytesIn =
        2 * cameraShapedJpeg().size() + minimalFrameHeader().size() + kNotJpeg.size();

    Batch() {
        fs::create_directories(lib);
        writeFile(lib + "/a.jpg", cameraShapedJpeg());
        writeFile(lib + "/b.jpg", minimalFrameHeader());
        writeFile(lib + "/c.jpg", kNotJpeg);
        writeFile(lib + "/d.jpg", cameraShapedJpeg());
    }
};

// The summary is the line of totals near the end of standard error (a line
// of what was left out may follow); its time varies. Returns the line
// without "; <t> s", or "" when the time is not there.
std::string summaryWithoutTime(const std::string& err) {
    const std::size_t files = err.rfind(" files: ");
    if (files == std::string::npos) {
        return "";
    }
    const std::size_t start =
        err.rfind('\n', files) == std::string::npos ? 0 : err.rfind('\n', files) + 1;
    const std::size_t end = err.find('\n', files);
    if (end == std::string::npos || err.compare(end - 2, 2, " s") != 0) {
        return "";
    }
    const std::string line = err.substr(start, end - 2 - start);
    const std::size_t time = line.rfind("; ");
    if (time == std::string::npos ||
        line.find_first_not_of("0123456789.", time + 2) != std::string::npos) {
        return "";
    }
    return line.substr(0, time);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(BatchReportTest, VerboseEndsWithTheSummary) {
    Batch b;
    const std::string in = std::to_string(b.bytesIn);
    const std::string outWritten =
        std::to_string(2 * normalizedSize(cameraShapedJpeg()) + minimalFrameHeader().size());
    // A file in the place of the output directory: nothing can be written.
    writeFile(b.dir.file("blocked"), {1});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string summary;
    };
    const Case cases[] = {
        {"into a directory",
         {"-v", "-r", "-o", b.dir.file("out"), b.lib},
         2,
         "jpegnorm: 4 files: 3 written, 1 rejected, 0 failed; " + in + " bytes in, " + outWritten +
             " bytes out"},
        {"check",
         {"-v", "-r", "--check", b.lib},
         4,
         "jpegnorm: 4 files: 1 unchanged, 2 would change, 1 rejected, 0 failed; " + in +
             " bytes in, " + outWritten + " bytes out"},
        {"outputs that cannot be written",
         {"-v", "-r", "-o", b.dir.file("blocked/out"), b.lib},
         3,
         "jpegnorm: 4 files: 0 written, 1 rejected, 3 failed; " + in + " bytes in, 0 bytes out"},
        {"stopped at the first failure",
         {"-v", "-j", "1", "--fail-fast", "--check", b.lib + "/c.jpg", b.lib + "/a.jpg",
          b.lib + "/b.jpg"},
         2,
         "jpegnorm: 3 files: 0 unchanged, 0 would change, 1 rejected, 0 failed; 6 "
         "bytes in, 0 bytes out; 2 not started"},
        // Last: it rewrites the files. b.jpg is in its normalised form already.
        {"in place",
         {"-v", "-r", "-i", b.lib},
         2,
         "jpegnorm: 4 files: 2 written, 1 unchanged, 1 rejected, 0 failed; " + in + " bytes in, " +
             outWritten + " bytes out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = jpegnorm(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(summaryWithoutTime(r.err), c.summary) << r.err;
        // One summary, after every file's own lines.
        EXPECT_EQ(r.err.find(" files: "), r.err.rfind(" files: ")) << r.err;
    }
}

// Not on a terminal, only -v asks for the summary; -q silences it even then.
TEST(BatchReportTest, NoSummaryOffATerminalOrWithQuiet) {
    Batch b;
    const std::string rejected =
        "jpegnorm: " + b.lib + "/c.jpg: SOI not found!: the file is a GIF image, not a JPEG file\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-r", "-o", b.dir.file("out1"), b.lib},
          std::vector<std::string>{"-q", "-r", "--check", b.lib},
          std::vector<std::string>{"-q", "-v", "-r", "-o", b.dir.file("out2"), b.lib}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const ProcessResult r = jpegnorm(args);
        EXPECT_FALSE(contains(r.err, " files: ")) << r.err;
        EXPECT_TRUE(contains(r.err, rejected)) << r.err;
    }
}

// On a terminal (script(1) gives the run one) the summary comes without -v,
// after the progress line is cleared; -q shows neither.
TEST(BatchReportTest, OnATerminalTheSummaryShowsAndQuietHidesItAndTheProgress) {
    if (!fs::exists("/usr/bin/script")) {
        GTEST_SKIP() << "script(1) is missing: no terminal to run on";
    }
    Batch b;
    const auto onTerminal = [&](const std::string& options, const std::string& out) {
        const std::string command =
            toolPath("jpegnorm") + " " + options + " -r -o '" + out + "' '" + b.lib + "'";
        return runProcess({"/usr/bin/script", "-qec", command, "/dev/null"});
    };
    const ProcessResult shown = onTerminal("", b.dir.file("out1"));
    EXPECT_EQ(shown.status, 2) << shown.out;
    // The terminal turns each newline into CR LF.
    const std::size_t summary = shown.out.find("jpegnorm: 4 files: 3 written, 1 rejected, ");
    ASSERT_NE(summary, std::string::npos) << shown.out;
    EXPECT_TRUE(contains(shown.out,
                         " s\r\njpegnorm: left out IPTC (captions, keywords) from 2 "
                         "files, thumbnails from 2, comments from 2; --keep "
                         "iptc,thumbnail,comment keeps them\r\n"))
        << shown.out;
    EXPECT_TRUE(shown.out.ends_with("keeps them\r\n")) << shown.out;
    EXPECT_TRUE(contains(shown.out, "/4 files, ")) << shown.out;
    EXPECT_EQ(shown.out.find(" left\033[K", summary), std::string::npos) << shown.out;
    // How to keep IPTC and XMP is said once, before the summary.
    const std::string note = "jpegnorm: note: normalising leaves out IPTC and XMP";
    EXPECT_LT(shown.out.find(note), summary) << shown.out;
    EXPECT_EQ(shown.out.find(note), shown.out.rfind(note)) << shown.out;

    const ProcessResult quiet = onTerminal("-q", b.dir.file("out2"));
    EXPECT_EQ(quiet.status, 2) << quiet.out;
    EXPECT_EQ(quiet.out,
              "jpegnorm: " + b.lib +
                  "/c.jpg: SOI not found!: the file is a GIF image, not a JPEG file\r\n");
}

// How a name reads in the JSON reports and in the messages, byte for byte.
// JSON: UTF-8 as it is (U+2028 too: JSON allows it), the two-character
// escapes for quote, backslash, newline, tab and carriage return, \u00XX for
// every other control character (backspace and form feed included) and DEL,
// and each byte that is not UTF-8 as the code point of its value. Messages:
// control characters (C1 ones too) and bytes that are not UTF-8 as \xHH.
TEST(BatchReportTest, AwkwardNamesReadTheSameEveryTime) {
    struct Case {
        const char* name;
        std::string text;
        std::string json;
        std::string printable;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"plain", "lib/a.jpg", R"("lib/a.jpg")", "lib/a.jpg"},
        {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")", R"(a"b\c)"},
        {"newline, tab, carriage return", "a\nb\tc\rd", R"("a\nb\tc\rd")", R"(a\x0ab\x09c\x0dd)"},
        {"backspace, form feed", "\b\f", R"("\u0008\u000c")", R"(\x08\x0c)"},
        {"other controls and NUL", "\x01\x1f"s + '\0', R"("\u0001\u001f\u0000")",
         R"(\x01\x1f\x00)"},
        {"DEL", "\x7f", R"("\u007f")", R"(\x7f)"},
        {"terminal sequence", "\x1b[2J", R"("\u001b[2J")", R"(\x1b[2J)"},
        {"UTF-8 of two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9",
         "\"\xe2\x80\xa8\xe2\x80\xa9\"", "\xe2\x80\xa8\xe2\x80\xa9"},
        {"C1 control", "\xc2\x85", "\"\xc2\x85\"", R"(\xc2\x85)"},
        {"lone byte",
         "a\xff"
         "b",
         R"("a\u00ffb")", R"(a\xffb)"},
        {"lone continuation byte", "\x80", R"("\u0080")", R"(\x80)"},
        {"sequence cut at the end", "\xe2\x82", R"("\u00e2\u0082")", R"(\xe2\x82)"},
        {"overlong forms", "\xc0\xaf\xe0\x80\xaf", R"("\u00c0\u00af\u00e0\u0080\u00af")",
         R"(\xc0\xaf\xe0\x80\xaf)"},
        {"surrogate", "\xed\xa0\x80", R"("\u00ed\u00a0\u0080")", R"(\xed\xa0\x80)"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")",
         R"(\xf4\x90\x80\x80)"},
        {"not UTF-8, then UTF-8", "\xe9t\xc3\xa9", "\"\\u00e9t\xc3\xa9\"", "\\xe9t\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonString(c.text), c.json);
        EXPECT_EQ(printablePath(c.text), c.printable);
    }
}

// A file with such a name, through the batch: its --json line holds the name
// as above, and its message on standard error the printable form.
TEST(BatchReportTest, AJsonLineNamesAFileThatIsNotUtf8) {
    TempDir dir;
    const std::string name = "caf\xe9\x01\"\xe2\x80\xa8.jpg";
    const std::string path = dir.file(name);
    writeFile(path, Bytes{'G', 'I', 'F'});
    const ProcessResult r = jpegnorm({"--json", "--check", path});
    EXPECT_EQ(r.status, 2) << r.err;  // rejected: not a JPEG file
    const std::string input = "{\"input\":" + jsonString(path) + ",";
    EXPECT_EQ(r.out.rfind(input, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("caf\\u00e9\\u0001\\\"\xe2\x80\xa8.jpg\",\"output\":null,"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.rfind("jpegnorm: " + printablePath(path) + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("caf\\xe9\\x01\"\xe2\x80\xa8.jpg: "), std::string::npos) << r.err;
}

}  // namespace

}  // namespace jpegnorm
