#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.h"

namespace jpegnorm {

namespace {

// Takes the arguments by value, so that the tool's path can be put in front as argv[0] without
// changing the caller's list.
ProcessResult jpegnorm(std::vector<std::string> args) {
    args.insert(args.begin(), toolPath("jpegnorm"));
    return runProcess(args);
}

// Runs jpegnorm with a limit on the size of any file it writes, so that the
// write of the output fails part-way (EFBIG, with SIGXFSZ ignored).
int jpegnormWithFileSizeLimit(const std::string& in, const std::string& out, rlim_t limit) {
    // The limit and the ignored signal are set in a child, since both would otherwise stay with
    // the test runner. Both survive execl, so the tool starts with them in force.
    const pid_t pid = ::fork();
    if (pid == 0) {
        struct rlimit rl = {limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        ::signal(SIGXFSZ, SIG_IGN);
        // The tool's messages are discarded here; callers get the exit status only.
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        // execl returns only when it fails. The 127 that follows then differs from the 3 the
        // callers expect, so a tool that did not start cannot pass for a failed write.
        const std::string tool = toolPath("jpegnorm");
        ::execl(tool.c_str(), tool.c_str(), in.c_str(), out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A process killed by a signal has no exit code, so it is reported as 128 plus the signal
    // number: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Sorted, because directory_iterator promises no order and callers compare with a fixed list.
// Names starting with a dot are included, so hidden temporary files are seen too.
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A JPEG stream without APP1, which the tool copies unchanged.
Bytes plainJpeg() {
    return minimalFrameHeader();
}

TEST(NormalizeCommandTest, UsageAndLoadErrorsGoToStandardOutputWithStatus1) {
    ProcessResult none = jpegnorm({});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "usage: " + toolPath("jpegnorm") + " <in file> <out file>\n");

    ProcessResult one = jpegnorm({"in.jpg"});
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.out, none.out);

    TempDir dir;
    const std::string missing = dir.file("missing.jpg");
    ProcessResult load = jpegnorm({missing, dir.file("out.jpg")});
    EXPECT_EQ(load.status, 1);
    EXPECT_EQ(load.out, "Error(1)!\nfile '" + missing + "' cannot open!\n");
    EXPECT_FALSE(fileExists(dir.file("out.jpg")));
}

TEST(NormalizeCommandTest, RejectedInputExitsWith2AndCreatesNothing) {
    TempDir dir;
    // The bytes lack the 0xFF 0xD8 with which a JPEG stream starts.
    writeFile(dir.file("not.jpg"), {'G', 'I', 'F', '8'});
    ProcessResult r = jpegnorm({dir.file("not.jpg"), dir.file("out.jpg")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "SOI not found!\n");
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"not.jpg"});

    // A rejected input never touches an existing output.
    writeFile(dir.file("out.jpg"), {1, 2, 3});
    EXPECT_EQ(jpegnorm({dir.file("not.jpg"), dir.file("out.jpg")}).status, 2);
    EXPECT_EQ(readFile(dir.file("out.jpg")), (Bytes{1, 2, 3}));
}

TEST(NormalizeCommandTest, CopiesAStreamWithoutApp1) {
    TempDir dir;
    writeFile(dir.file("in.jpg"), plainJpeg());
    ProcessResult r = jpegnorm({dir.file("in.jpg"), dir.file("out.jpg")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Joining the two streams checks in one step that both are empty.
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(readFile(dir.file("out.jpg")), plainJpeg());
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"in.jpg", "out.jpg"}));
}

// `jpegnorm a.jpg b.jpg c.jpg` once overwrote b.jpg with a.jpg normalised:
// more than two paths without a batch option are a usage error now, and
// nothing is written.
TEST(NormalizeCommandTest, MoreThanTwoPathsWithoutABatchOptionAreAUsageError) {
    TempDir dir;
    writeFile(dir.file("a.jpg"), plainJpeg());
    writeFile(dir.file("b.jpg"), {1, 2, 3});
    writeFile(dir.file("c.jpg"), {4, 5, 6});
    ProcessResult r = jpegnorm({dir.file("a.jpg"), dir.file("b.jpg"), dir.file("c.jpg")});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 can match only at the start, so this is a prefix test: further help
    // text may follow the usage line.
    EXPECT_EQ(r.out.rfind("usage: " + toolPath("jpegnorm") + " <in file> <out file>\n", 0), 0u)
        << r.out;
    EXPECT_NE(r.err.find("more than two paths"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir.file("b.jpg")), (Bytes{1, 2, 3}));
    EXPECT_EQ(readFile(dir.file("c.jpg")), (Bytes{4, 5, 6}));
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

TEST(NormalizeCommandTest, RewritesInPlaceKeepingPermissions) {
    TempDir dir;
    const std::string photo = dir.file("photo.jpg");
    writeFile(photo, plainJpeg());
    ::chmod(photo.c_str(), 0640);
    ProcessResult r = jpegnorm({photo, photo});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(photo), plainJpeg());
    struct stat st;
    ASSERT_EQ(::stat(photo.c_str(), &st), 0);
    // The mask drops the file type bits: a regular file's 0100640 becomes 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"photo.jpg"});
}

TEST(NormalizeCommandTest, OutputThatCannotBeCreatedExitsWith3NamingIt) {
    TempDir dir;
    writeFile(dir.file("in.jpg"), plainJpeg());
    struct Case {
        const char* name;
        std::string out;
    };
    // Three ways for creation to fail: a parent that does not exist, a path that is itself a
    // directory, and a path that uses a regular file as a directory.
    const Case cases[] = {
        {"missing directory", dir.file("no/such/dir/out.jpg")},
        {"a directory", dir.path()},
        {"under a regular file", dir.file("in.jpg") + "/out.jpg"},
    };
    for (const Case& c : cases) {
        ProcessResult r = jpegnorm({dir.file("in.jpg"), c.out});
        EXPECT_EQ(r.status, 3) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find("'" + c.out + "'"), std::string::npos) << c.name << ": " << r.err;
        // Exactly one newline means the failure is reported as a single line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name;
    }
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"in.jpg"});
}

TEST(NormalizeCommandTest, FailedWriteLeavesTheOldOutputAndNoTemporaryFile) {
    TempDir dir;
    Bytes big = plainJpeg();
    // Scan data large enough that the write fails long before the end.
    big.insert(big.end() - 2, 256 * 1024, 0x55);
    writeFile(dir.file("in.jpg"), big);
    // The old output: an earlier one of this input (its scans), which the
    // run would replace.
    Bytes old = big;
    old.insert(old.begin() + 2, {0xFF, 0xFE, 0x00, 0x04, 'o', 'l'});
    writeFile(dir.file("out.jpg"), old);
    EXPECT_EQ(jpegnormWithFileSizeLimit(dir.file("in.jpg"), dir.file("out.jpg"), 64 * 1024), 3);
    EXPECT_EQ(readFile(dir.file("out.jpg")), old);
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"in.jpg", "out.jpg"}));

    // In place, the original survives a failed run whole. (A file that
    // normalising changes: one that it leaves as it is is not rewritten.)
    Bytes camera = cameraShapedJpeg();
    camera.insert(camera.end() - 2, 256 * 1024, 0x55);
    writeFile(dir.file("in.jpg"), camera);
    EXPECT_EQ(jpegnormWithFileSizeLimit(dir.file("in.jpg"), dir.file("in.jpg"), 64 * 1024), 3);
    EXPECT_EQ(readFile(dir.file("in.jpg")), camera);
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"in.jpg", "out.jpg"}));
}

TEST(NormalizeCommandTest, HelpAndVersion) {
    ProcessResult help = jpegnorm({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: ", 0), 0u);
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);
    ProcessResult version = jpegnorm({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("jpegnorm ") + JPEGNORM_VERSION + "\n");
}

}  // namespace

namespace {

TEST(NormalizeCommandTest, SymbolicLinkStaysALinkToTheReplacedFile) {
    TempDir dir;
    writeFile(dir.file("in.jpg"), plainJpeg());
    writeFile(dir.file("real.jpg"), {1, 2, 3});
    std::filesystem::create_symlink("real.jpg", dir.file("link.jpg"));
    // The file linked to is no output of in.jpg: -f replaces it all the same.
    ProcessResult r = jpegnorm({"-f", dir.file("in.jpg"), dir.file("link.jpg")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.jpg")));
    EXPECT_EQ(readFile(dir.file("real.jpg")), plainJpeg());
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"in.jpg", "link.jpg", "real.jpg"}));
}

TEST(NormalizeCommandTest, WritesStraightIntoAPipe) {
    // A FIFO stands for /dev/stdout and other paths that cannot be replaced:
    // they stay what they are and receive the bytes.
    TempDir dir;
    writeFile(dir.file("in.jpg"), plainJpeg());
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing normally blocks until someone opens it for reading, so the reader
    // must exist before the tool runs. It leaves through _exit, or it would go on to run the
    // remaining tests as a second runner.
    const pid_t reader = ::fork();
    if (reader == 0) {
        const int from = ::open(fifo.c_str(), O_RDONLY);
        const int to = ::open(dir.file("received").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char chunk[4096];
        ssize_t n;
        // read returns 0 once the last writer has closed the FIFO, which ends the copy.
        while ((n = ::read(from, chunk, sizeof chunk)) > 0) {
            if (::write(to, chunk, static_cast<std::size_t>(n)) != n) {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    ProcessResult r = jpegnorm({dir.file("in.jpg"), fifo});
    // Waiting for the reader makes sure that it has finished copying before the received file is
    // compared.
    int status = 0;
    ::waitpid(reader, &status, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(readFile(dir.file("received")), plainJpeg());
}

}  // namespace

namespace {

TEST(NormalizeCommandTest, ReadsItsInputFromAPipe) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Bytes input = plainJpeg();
    // The roles are reversed here: the child's open blocks until the tool opens the FIFO for
    // reading. A FIFO cannot be seeked and hands out each byte once.
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int to = ::open(fifo.c_str(), O_WRONLY);
        const bool whole =
            ::write(to, input.data(), input.size()) == static_cast<ssize_t>(input.size());
        ::_exit(whole ? 0 : 1);
    }
    ProcessResult r = jpegnorm({fifo, dir.file("out.jpg")});
    int status = 0;
    ::waitpid(writer, &status, 0);
    // Standard output is shown as well, since load errors are printed there.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(readFile(dir.file("out.jpg")), input);
}

}  // namespace

}  // namespace jpegnorm

namespace jpegnorm {

namespace {

// The two-path form never replaces another photo: `jpegnorm *.jpg` in a
// folder of two photos, or one scratch output reused for several inputs,
// is refused (status 3, one line naming -f) and leaves the file as it was;
// an earlier output of the same input, an empty file and -f are replaced.
TEST(NormalizeCommandTest, AnExistingOutputIsReplacedOnlyWhenItIsAnOutputOfTheInput) {
    const Bytes camera = cameraShapedJpeg();
    Bytes other = cameraShapedJpeg();
    other.insert(other.end() - 2, 32, 0x22);
    TempDir probe;
    writeFile(probe.file("in.jpg"), camera);
    ASSERT_EQ(jpegnorm({probe.file("in.jpg"), probe.file("out.jpg")}).status, 0);
    const Bytes done = readFile(probe.file("out.jpg"));
    struct Case {
        const char* name;
        Bytes existing;
        bool force;
        int status;
    };
    const Case cases[] = {
        {"another photo (a glob of two)", other, false, 3},
        {"another photo, -f", other, true, 0},
        {"a damaged file the tool cannot read", {0xFF, 0xD8, 0xFF, 0xE1, 0x00}, false, 3},
        {"the same input's earlier output", done, false, 0},
        {"the input's bytes themselves", camera, false, 0},
        {"an empty file", {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir.file("a.jpg"), camera);
        writeFile(dir.file("b.jpg"), c.existing);
        std::vector<std::string> args = {dir.file("a.jpg"), dir.file("b.jpg")};
        if (c.force) {
            args.insert(args.begin(), "--force");
        }
        const ProcessResult r = jpegnorm(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(readFile(dir.file("b.jpg")), c.status == 0 ? done : c.existing);
        EXPECT_EQ(readFile(dir.file("a.jpg")), camera);
        EXPECT_EQ(r.err, c.status == 0 ? ""
                                       : "output '" + dir.file("b.jpg") +
                                             "' is not an output of this input; it was not "
                                             "replaced (-f, --force replaces it)\n");
        EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    }
    // -f is for the two-path form only.
    const ProcessResult batch = jpegnorm({"-f", "-i", probe.file("in.jpg")});
    EXPECT_EQ(batch.status, 1);
    EXPECT_NE(batch.err.find("--force concerns <out file>"), std::string::npos) << batch.err;
}

}  // namespace

}  // namespace jpegnorm
