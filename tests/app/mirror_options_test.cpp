// The options that make a mirror whole and cheap to bring up to date
// (--copy-rejected, --update) and that keep what a run in place replaces
// (--backup), with the usage errors that guard them, and the small
// frictions of the command line (kinds in any case, --keep of what is kept
// anyway, --verify -v).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

Bytes normalized(const Bytes& input) {
    const Result r = normalize(std::span<const std::uint8_t>(input.data(), input.size()));
    EXPECT_TRUE(r.ok());
    return r.output;
}

// A camera file cut inside its Exif segment, as cards and transfers leave
// them.
Bytes cutOff() {
    const Bytes camera = cameraShapedJpeg();
    return Bytes(camera.begin(), camera.begin() + 40);
}

void setModified(const std::string& path, long seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::vector<std::string> filesUnder(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            names.push_back(fs::relative(entry.path(), dir).string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A mirror of a tree with one cut-off file: without --copy-rejected it has a
// hole, with it the file stands there as it is, with its mode, reported as
// copied; the status still says a file was rejected.
TEST(MirrorOptionsTest, CopyRejectedMakesTheMirrorComplete) {
    TempDir dir;
    const std::string lib = dir.file("lib");
    fs::create_directories(lib + "/trip");
    writeFile(lib + "/a.jpg", cameraShapedJpeg());
    writeFile(lib + "/trip/cut.jpg", cutOff());
    ::chmod((lib + "/trip/cut.jpg").c_str(), 0640);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> mirrored;
        std::string summary;
    };
    const Case cases[] = {
        {"without", {}, {"a.jpg"}, "jpegnorm: 2 files: 1 written, 1 rejected, 0 failed; "},
        {"with",
         {"--copy-rejected"},
         {"a.jpg", "trip/cut.jpg"},
         "jpegnorm: 2 files: 1 written, 1 copied, 0 rejected, 0 failed; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(std::string("out-") + c.name);
        std::vector<std::string> args = {"-v", "-r", "-o", out, lib, "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProcessResult r = jpegnorm(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(filesUnder(out), c.mirrored);
        EXPECT_TRUE(contains(r.err, c.summary)) << r.err;
        EXPECT_TRUE(contains(r.err, lib + "/trip/cut.jpg: error(2) - 0xFFE1: segment APP1 runs "
                                          "past the end of the file: the file is cut off\n"))
            << r.err;
        EXPECT_EQ(readFile(out + "/a.jpg"), normalized(cameraShapedJpeg()));
        if (c.options.empty()) {
            EXPECT_TRUE(contains(r.out, "\"result\":\"rejected\"")) << r.out;
            continue;
        }
        EXPECT_EQ(readFile(out + "/trip/cut.jpg"), cutOff());
        struct stat status;
        ASSERT_EQ(::stat((out + "/trip/cut.jpg").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0640u);
        EXPECT_TRUE(contains(r.err, lib + "/trip/cut.jpg: copied as it is (40 bytes)\n")) << r.err;
        EXPECT_TRUE(contains(r.out,
                             "\"status\":2,\"result\":\"copied\",\"bytes_in\":40,"
                             "\"bytes_out\":40,"))
            << r.out;
        EXPECT_TRUE(contains(r.out, "\"copied\":1,\"rejected\":0,")) << r.out;
    }
}

// cp -u: an output as new as its input or newer is not made again; an older
// one, or none, is.
TEST(MirrorOptionsTest, UpdateSkipsOutputsThatAreUpToDate) {
    TempDir dir;
    const std::string lib = dir.file("lib"), out = dir.file("out");
    fs::create_directories(lib);
    fs::create_directories(out);
    struct Case {
        const char* name;
        long inputTime;
        long outputTime;  // 0: no output
        bool skipped;
    };
    const Case cases[] = {
        {"no output", 1000, 0, false},
        {"older output", 2000, 1000, false},
        {"as new (as -p leaves it)", 1000, 1000, true},
        {"newer output", 1000, 2000, true},
    };
    const Bytes stale = {'o', 'l', 'd'};
    for (const Case& c : cases) {
        const std::string name = std::string(c.name) + ".jpg";
        writeFile(lib + "/" + name, cameraShapedJpeg());
        setModified(lib + "/" + name, c.inputTime);
        if (c.outputTime != 0) {
            writeFile(out + "/" + name, stale);
            setModified(out + "/" + name, c.outputTime);
        }
    }
    const ProcessResult r = jpegnorm({"-v", "-u", "-r", "-o", out, lib});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".jpg";
        EXPECT_EQ(readFile(out + "/" + name), c.skipped ? stale : normalized(cameraShapedJpeg()));
        EXPECT_EQ(contains(r.err, lib + "/" + name + ": skipped: its output is up to date\n"),
                  c.skipped)
            << r.err;
    }
    EXPECT_TRUE(contains(r.err, "jpegnorm: 4 files: 2 written, 2 skipped, 0 rejected, 0 failed; "))
        << r.err;
    // Once all are made, a second run reads none of them.
    const ProcessResult again = jpegnorm({"-v", "-p", "--update", "-r", "-o", out, lib});
    EXPECT_TRUE(contains(again.err, "jpegnorm: 4 files: 0 written, 4 skipped, ")) << again.err;
}

// In place, --backup keeps the file replaced as the very file beside the new
// one; a backup that exists is never replaced (the file is then not either),
// and a file left as it was gets none.
TEST(MirrorOptionsTest, BackupKeepsTheOriginalAndNeverReplacesOne) {
    TempDir dir;
    const Bytes input = cameraShapedJpeg();
    const std::string photo = dir.file("photo.jpg");
    writeFile(photo, input);
    ::chmod(photo.c_str(), 0604);
    struct stat before;
    ASSERT_EQ(::stat(photo.c_str(), &before), 0);

    const ProcessResult first = jpegnorm({"-i", "--backup", photo});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(readFile(photo), normalized(input));
    EXPECT_EQ(readFile(photo + ".orig"), input);
    struct stat kept;
    ASSERT_EQ(::stat((photo + ".orig").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 0777, 0604u);
    EXPECT_EQ(kept.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(kept.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // Normalised already: left alone, no backup needed, none refused.
    const ProcessResult unchanged = jpegnorm({"-i", "--backup=.second", photo});
    EXPECT_EQ(unchanged.status, 0) << unchanged.err;
    EXPECT_FALSE(fileExists(photo + ".second"));

    // A run that would replace the file again must not lose the first backup.
    const ProcessResult second = jpegnorm({"-i", "--backup", "--drop", "gps", photo});
    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.err, "jpegnorm: " + photo + ": backup '" + photo + ".orig' exists already: '" +
                              photo +
                              "' was not replaced (remove the backup, or give --backup=SUFFIX "
                              "another suffix)\n");
    EXPECT_EQ(readFile(photo + ".orig"), input);
    EXPECT_EQ(readFile(photo), normalized(input));

    // Another suffix; nothing else is left in the directory.
    writeFile(photo, input);
    EXPECT_EQ(jpegnorm({"-i", "--backup=~", photo}).status, 0);
    EXPECT_EQ(readFile(photo + "~"), input);
    EXPECT_EQ(filesUnder(dir.path()),
              (std::vector<std::string>{"photo.jpg", "photo.jpg.orig", "photo.jpg~"}));
}

TEST(MirrorOptionsTest, OptionsThatCannotGoTogetherAreUsageErrors) {
    TempDir dir;
    writeFile(dir.file("a.jpg"), cameraShapedJpeg());
    const std::string a = dir.file("a.jpg"), out = dir.file("out");
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    const Case cases[] = {
        {{"--copy-rejected", "--drop", "gps", "-o", out, a},
         "--copy-rejected cannot go with --drop: a file copied as it is would keep what --drop "
         "removes"},
        {{"--copy-rejected", "--drop-gps", "-o", out, a},
         "--copy-rejected cannot go with --drop: a file copied as it is would keep what --drop "
         "removes"},
        {{"--copy-rejected", "-i", a}, "--copy-rejected needs --output-dir"},
        {{"--update", "--check", a}, "--update needs --output-dir"},
        {{"--backup", "-o", out, a}, "--backup needs --in-place"},
        {{"--backup=/x", "-i", a}, "--backup takes a suffix of the file's name, without '/'"},
        {{"--backup", a, dir.file("b.jpg")}, "--backup needs --in-place"},
        {{"--update", a, dir.file("b.jpg")}, "--update needs --output-dir"},
    };
    for (const Case& c : cases) {
        const ProcessResult r = jpegnorm(c.args);
        EXPECT_EQ(r.status, 1) << c.reason;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "jpegnorm: " + c.reason);
    }
    EXPECT_FALSE(fileExists(out));
    EXPECT_FALSE(fileExists(dir.file("b.jpg")));
    EXPECT_EQ(readFile(a), cameraShapedJpeg());
}

// Kinds in any case; a kind kept anyway named by --keep is taken with one
// warning; --verify -v says so for each file; the summary names only the
// counts that can be other than 0.
TEST(MirrorOptionsTest, SmallFrictions) {
    TempDir dir;
    const std::string a = dir.file("a.jpg");
    writeFile(a, cameraShapedJpeg());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> said;
        std::vector<std::string> unsaid;
    };
    const Case cases[] = {
        {"any case",
         {"-v", "--keep", "IPTC,Comment", "-o", dir.file("o1"), a},
         0,
         {": 239 -> ", " bytes; left out thumbnail (--keep thumbnail)\n"},
         {"IPTC"}},
        {"kept by default",
         {"--keep", "gps", "-o", dir.file("o2"), a},
         0,
         {"jpegnorm: warning: --keep: gps is kept by default (--drop gps leaves it out)\n"},
         {}},
        {"kept by default, quiet",
         {"-q", "--keep", "gps", "-o", dir.file("o3"), a},
         0,
         {},
         {"warning"}},
        {"verified",
         {"-v", "--verify", "-o", dir.file("o4"), a},
         0,
         {" bytes, verified; left out"},
         {}},
        {"in place: no would change",
         {"-v", "-i", dir.file("o4/a.jpg")},
         0,
         {"jpegnorm: 1 files: 0 written, 1 unchanged, 0 rejected, 0 failed; "},
         {"would change", "copied", "skipped"}},
        {"check: nothing written",
         {"-v", "--check", a},
         4,
         {"jpegnorm: 1 files: 0 unchanged, 1 would change, 0 rejected, 0 failed; "},
         {"written"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.name == std::string("verified") && !verifyAvailable()) {
            std::printf("skipped '%s': this build has no TurboJPEG\n", c.name);
            continue;
        }
        const ProcessResult r = jpegnorm(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& text : c.said) {
            EXPECT_TRUE(contains(r.err, text)) << text << "\nin:\n" << r.err;
        }
        for (const std::string& text : c.unsaid) {
            EXPECT_FALSE(contains(r.err, text)) << text << "\nin:\n" << r.err;
        }
    }
    // What --keep named came back.
    EXPECT_GT(readFile(dir.file("o1/a.jpg")).size(), readFile(dir.file("o2/a.jpg")).size());
}

}  // namespace

}  // namespace jpegnorm
