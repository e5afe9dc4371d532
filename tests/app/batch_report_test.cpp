// What a batch tells its user on standard error besides the files' own
// messages: the summary at the end and the progress line on a terminal.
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

}  // namespace

}  // namespace jpegnorm
