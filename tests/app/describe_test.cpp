// jpegnorm-describe through the real executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "test_support.h"

namespace jpegnorm {

namespace {

const std::string kTool = toolPath("jpegnorm-describe");

ProcessResult describeCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {kTool};
    args.insert(args.end(), arguments.begin(), arguments.end());
    return runProcess(args);
}

std::string textOf(const std::string& path) {
    const Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::map<std::string, std::string> filesIn(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = textOf(entry.path().string());
        }
    }
    return files;
}

// Every entry of `dir`, hidden ones and directories included, sorted.
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The side files that tree.xml names, each once.
std::set<std::string> namedSideFiles(const std::string& xml) {
    const std::string opening = "<DATA file=\"";
    std::set<std::string> names;
    for (std::size_t at = xml.find(opening); at != std::string::npos;
         at = xml.find(opening, at + 1)) {
        const std::size_t start = at + opening.size();
        const std::size_t end = xml.find("\" />\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated DATA element at " << at;
            break;
        }
        const std::string name = xml.substr(start, end - start);
        EXPECT_TRUE(names.insert(name).second) << "named twice: " << name;
    }
    return names;
}

const char* const kMinimalXml =
    "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"
    "<JPEG>\n"
    "  <SOI />\n"
    "  <DQT>\n"
    "    <DATA file=\"_1_0.dat\" />\n"
    "  </DQT>\n"
    "  <SOF>\n"
    "    <precision>8</precision>\n"
    "    <width>8</width>\n"
    "    <height>8</height>\n"
    "    <component>\n"
    "      <v>1</v>\n"
    "      <h>1</h>\n"
    "      <t>0</t>\n"
    "    </component>\n"
    "  </SOF>\n"
    "  <DHT>\n"
    "    <DATA file=\"_3_0.dat\" />\n"
    "  </DHT>\n"
    "  <SOS>\n"
    "    <DATA file=\"_4_0.dat\" />\n"
    "  </SOS>\n"
    "  <DATA file=\"_5_0.dat\" />\n"
    "  <EOI />\n"
    "</JPEG>\n";

TEST(DescribeCommandTest, DescribesIntoMissingDirectory) {
    TempDir dir;
    writeFile(dir.file("in.jpg"), minimalFrameHeader());
    const std::string out = dir.file("a/b/c");
    for (const char* option : {"", "--normalized"}) {
        SCOPED_TRACE(option);
        std::vector<std::string> args = {dir.file("in.jpg"), out};
        if (*option != '\0') {
            args.push_back(option);
        }
        const ProcessResult result = describeCommand(args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        const auto files = filesIn(out);
        ASSERT_EQ(files.size(), 5u);
        EXPECT_EQ(files.at("tree.xml"), kMinimalXml);
        EXPECT_EQ(files.at("_1_0.dat"), std::string(1, '\0') + std::string(64, '\1'));
        EXPECT_EQ(files.at("_5_0.dat"), std::string("\x12\x34\xFF\x00\x56", 5));
    }
}

// Fill bytes before a marker are described as the raw data they are, each
// run with its side file, not as a marker FF FF.
TEST(DescribeCommandTest, DescribesFillBytesAsRawData) {
    TempDir dir;
    writeFile(
        dir.file("in.jpg"),
        ByteBuilder().marker(0xD8).u8(0xFF).segment(0xFE, {5}).bytes({0xFF, 0xFF}).marker(0xD9));
    const std::string out = dir.file("out");
    const ProcessResult result = describeCommand({dir.file("in.jpg"), out});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const auto files = filesIn(out);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files.at("tree.xml"),
              "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<JPEG>\n  <SOI />\n"
              "  <DATA file=\"_1_0.dat\" />\n  <COM>\n    <DATA file=\"_2_0.dat\" />\n  </COM>\n"
              "  <DATA file=\"_3_0.dat\" />\n  <EOI />\n</JPEG>\n");
    EXPECT_EQ(files.at("_1_0.dat"), "\xFF");
    EXPECT_EQ(files.at("_2_0.dat"), "\x05");
    EXPECT_EQ(files.at("_3_0.dat"), "\xFF\xFF");
}

TEST(DescribeCommandTest, HelpAndVersion) {
    const ProcessResult help = describeCommand({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: " + kTool + " <in file> <out dir> [--normalized]\n", 0), 0u)
        << help.out;
    EXPECT_NE(help.out.find("tree.xml"), std::string::npos);
    const ProcessResult version = describeCommand({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "jpegnorm-describe " JPEGNORM_VERSION "\n");
}

TEST(DescribeCommandTest, RefusesBadCommandLines) {
    const std::string usage = "usage: " + kTool + " <in file> <out dir> [--normalized]\n";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"in.jpg"},
        {"in.jpg", "--normalized"},
        {"in.jpg", "out", "extra"},
        {"in.jpg", "out", "--normalised"},  // a mistyped option is not ignored
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size());
        const ProcessResult result = describeCommand(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, usage);
        // One line saying what is wrong (each one: command_line_test.cpp).
        EXPECT_EQ(result.err.rfind("jpegnorm-describe: ", 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

TEST(DescribeCommandTest, ReportsInputFailures) {
    TempDir dir;
    writeFile(dir.file("text.jpg"), ByteBuilder().text("not a JPEG"));
    const std::string out = dir.file("out");

    const ProcessResult missing = describeCommand({dir.file("missing.jpg"), out});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "Error(1)!\nfile '" + dir.file("missing.jpg") + "' cannot open!\n");

    const ProcessResult rejected = describeCommand({dir.file("text.jpg"), out});
    EXPECT_EQ(rejected.status, 2);
    EXPECT_EQ(rejected.err, "SOI not found!\n");
    EXPECT_FALSE(fileExists(out));
}

TEST(DescribeCommandTest, ReportsOutputFailuresNamingThePath) {
    TempDir dir;
    const std::string in = dir.file("in.jpg");
    writeFile(in, minimalFrameHeader());
    writeFile(dir.file("plain"), {});
    // tree.xml and a side file that cannot be replaced: directories of those names.
    const std::string blockedXml = dir.file("blocked-xml");
    std::filesystem::create_directories(blockedXml + "/tree.xml");
    const std::string blockedData = dir.file("blocked-data");
    std::filesystem::create_directories(blockedData + "/_3_0.dat");

    struct Case {
        std::string outDir;
        std::string named;  // the path the message must name
    };
    const Case cases[] = {
        {dir.file("plain/out"), "cannot create directory '" + dir.file("plain/out") + "'"},
        {dir.file("plain"), "cannot create directory '" + dir.file("plain") + "'"},
        {"/proc/jpegnorm-describe", "cannot create directory '/proc/jpegnorm-describe'"},
        {blockedXml, "cannot write '" + blockedXml + "/tree.xml'"},
        {blockedData, "cannot write '" + blockedData + "/_3_0.dat'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outDir);
        const ProcessResult result = describeCommand({in, c.outDir});
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(result.err.rfind(c.named, 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    // A description that failed half-way leaves no tree.xml behind, and none
    // of its side files either: the directory is as it was.
    EXPECT_FALSE(fileExists(blockedData + "/tree.xml"));
    EXPECT_EQ(entriesOf(blockedData), std::vector<std::string>{"_3_0.dat"});
    EXPECT_EQ(entriesOf(blockedXml), std::vector<std::string>{"tree.xml"});
}

// Starts jpegnorm-describe with default signal dispositions, messages to
// `errPath` and an optional limit on the size of the files it writes.
pid_t startDescribe(const std::string& in, const std::string& out, const std::string& errPath,
                    rlim_t fileSizeLimit = 0) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
            ::signal(s, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (fileSizeLimit != 0) {
            struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::execl(kTool.c_str(), kTool.c_str(), in.c_str(), out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int statusOf(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every file of a directory with its bytes, and every other entry by name.
std::map<std::string, std::string> snapshotOf(const std::string& dir) {
    std::map<std::string, std::string> snapshot = filesIn(dir);
    for (const std::string& name : entriesOf(dir)) {
        snapshot.emplace(name, "(not a regular file)");
    }
    return snapshot;
}

// The minimal stream with a COM segment after SOI (so that every side file
// has another name than in the minimal stream's description) and
// `scanBytes` more bytes of scan data.
Bytes largerStream(std::size_t scanBytes) {
    const Bytes image = minimalFrameHeader();
    Bytes file = ByteBuilder()
                     .marker(0xD8)
                     .segment(0xFE, ByteBuilder().text("new"))
                     .bytes(Bytes(image.begin() + 2, image.end()));
    file.insert(file.end() - 2, scanBytes, 0x55);
    return file;
}

// A describe that fails, wherever it fails, leaves the directory showing the
// old description whole: no new side file, no old one overwritten.
TEST(DescribeCommandTest, FailedDescribeLeavesTheOldDescription) {
    TempDir dir;
    writeFile(dir.file("old.jpg"), minimalFrameHeader());
    const std::string out = dir.file("d");
    ASSERT_EQ(describeCommand({dir.file("old.jpg"), out}).status, 0);
    const auto old = snapshotOf(out);
    ASSERT_EQ(old.size(), 5u);
    const std::string err = dir.file("err.txt");

    // While side files are written: the scan data passes the file size limit.
    writeFile(dir.file("big.jpg"), largerStream(256 * 1024));
    EXPECT_EQ(statusOf(startDescribe(dir.file("big.jpg"), out, err, 64 * 1024)), 3);
    EXPECT_EQ(textOf(err), "cannot write '" + out + "/_6_0.dat': File too large\n");
    EXPECT_EQ(snapshotOf(out), old);

    // While the finished description is moved into place: a directory stands
    // where its last side file goes, after two old files were replaced.
    writeFile(dir.file("new.jpg"), largerStream(0));
    std::filesystem::create_directory(out + "/_6_0.dat");
    auto blocked = old;
    blocked.emplace("_6_0.dat", "(not a regular file)");
    const ProcessResult moved = describeCommand({dir.file("new.jpg"), out});
    EXPECT_EQ(moved.status, 3);
    EXPECT_EQ(moved.err, "cannot write '" + out + "/_6_0.dat': Is a directory\n");
    EXPECT_EQ(snapshotOf(out), blocked);

    // Killed while it writes: the old description stays, and nothing else.
    writeFile(dir.file("huge.jpg"), largerStream(300u << 20));
    const pid_t pid = startDescribe(dir.file("huge.jpg"), out, err);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Wait for the scan data's side file in the hidden staging directory.
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : entriesOf(out)) {
            writing =
                writing || (name.rfind(".", 0) == 0 && fileExists(out + "/" + name + "/_6_0.dat"));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(writing) << "the scan data's side file did not appear";
    ::kill(pid, SIGTERM);
    EXPECT_EQ(statusOf(pid), 128 + SIGTERM);
    EXPECT_EQ(snapshotOf(out), blocked);

    // Once nothing is in the way, the new description replaces the old one
    // whole: the old _3_0.dat, which the new one does not name, goes, so
    // that the directory holds one description only.
    std::filesystem::remove(out + "/_6_0.dat");
    const ProcessResult done = describeCommand({dir.file("new.jpg"), out});
    EXPECT_EQ(done.status, 0) << done.err;
    const auto now = snapshotOf(out);
    for (const std::string& name : namedSideFiles(now.at("tree.xml"))) {
        EXPECT_EQ(now.count(name), 1u) << name;
    }
    EXPECT_EQ(now.at("_1_0.dat"), "new");
    EXPECT_EQ(now.count("_3_0.dat"), 0u);
    EXPECT_EQ(now.size(), 6u);
}

// A new description replaces each old file by a new one, as any output is
// replaced: whoever holds the old file (another name of it, an open reader)
// keeps its bytes, nothing is written into it, and no temporary is left. A
// symbolic link among the entries is an entry like the others: the new
// tree.xml takes its place, and the file it named stays as it was.
TEST(DescribeCommandTest, ANewDescriptionReplacesTheOldFilesAndLinks) {
    TempDir dir;
    writeFile(dir.file("old.jpg"), minimalFrameHeader());
    writeFile(dir.file("new.jpg"), largerStream(0));
    const std::string out = dir.file("d");
    ASSERT_EQ(describeCommand({dir.file("old.jpg"), out}).status, 0);
    const auto old = filesIn(out);
    ASSERT_EQ(old.count("_1_0.dat"), 1u);
    std::filesystem::create_hard_link(out + "/_1_0.dat", dir.file("held.dat"));
    writeFile(dir.file("elsewhere.xml"), Bytes{'x'});
    std::filesystem::remove(out + "/tree.xml");
    std::filesystem::create_symlink(dir.file("elsewhere.xml"), out + "/tree.xml");

    const ProcessResult result = describeCommand({dir.file("new.jpg"), out});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(std::filesystem::is_symlink(out + "/tree.xml"));
    EXPECT_EQ(textOf(dir.file("elsewhere.xml")), "x");
    EXPECT_EQ(textOf(dir.file("held.dat")), old.at("_1_0.dat"));
    EXPECT_EQ(textOf(out + "/_1_0.dat"), "new");
    const auto now = filesIn(out);
    for (const std::string& name : entriesOf(out)) {
        EXPECT_EQ(now.count(name), 1u) << name;  // only the description's own files
    }
    for (const std::string& name : namedSideFiles(now.at("tree.xml"))) {
        EXPECT_EQ(now.count(name), 1u) << name;
    }
}

bool haveCorpus() {
    if (!corpusFiles().empty()) {
        return true;
    }
    EXPECT_FALSE(inCi()) << "no corpus under " << corpusDir();
    return false;
}

// True when jpegnorm itself rejects `file` as a JPEG stream; describe must
// then reject it the same way.
bool rejectedByJpegnorm(const std::string& file) {
    TempDir dir;
    const ProcessResult normalized = runProcess({toolPath("jpegnorm"), file, dir.file("out.jpg")});
    if (normalized.status != 2) {
        return false;
    }
    const ProcessResult described = describeCommand({file, dir.file("described")});
    EXPECT_EQ(described.status, 2) << file;
    EXPECT_EQ(described.err, normalized.err) << file;
    std::printf("rejected by the scanner, as by jpegnorm: %s: %s", file.c_str(),
                normalized.err.c_str());
    return true;
}

TEST(DescribeCorpusTest, EveryFileIsDescribedWithExactlyTheFilesItNames) {
    if (!haveCorpus()) {
        GTEST_SKIP() << "no corpus under " << corpusDir();
    }
    for (const std::string& file : corpusFiles()) {
        if (rejectedByJpegnorm(file)) {
            continue;
        }
        for (const char* option : {"", "--normalized"}) {
            SCOPED_TRACE(file + " " + option);
            TempDir dir;
            std::vector<std::string> args = {file, dir.path()};
            if (*option != '\0') {
                args.push_back(option);
            }
            const ProcessResult result = describeCommand(args);
            ASSERT_EQ(result.status, 0) << result.out << result.err;
            auto files = filesIn(dir.path());
            const std::string xml = files["tree.xml"];
            EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<JPEG>\n", 0), 0u);
            // EOI ends the tree, or the bytes after EOI do, as one raw-data node.
            const std::size_t eoi = xml.rfind("  <EOI />\n");
            const std::string tail = eoi == std::string::npos ? "" : xml.substr(eoi + 10);
            // A file cut short has no EOI; its tree ends where the input did.
            const Bytes input = readFile(file);
            const bool cutShort = eoi == std::string::npos && input.size() >= 2 &&
                                  !(input[input.size() - 2] == 0xFF && input.back() == 0xD9);
            EXPECT_TRUE(cutShort || tail == "</JPEG>\n" ||
                        (tail.starts_with("  <DATA file=\"") &&
                         tail.ends_with(".dat\" />\n</JPEG>\n") &&
                         std::count(tail.begin(), tail.end(), '\n') == 2))
                << xml.substr(xml.size() - 200);
            files.erase("tree.xml");
            std::set<std::string> present;
            for (const auto& [name, bytes] : files) {
                EXPECT_FALSE(bytes.empty()) << name;
                present.insert(name);
            }
            EXPECT_EQ(namedSideFiles(xml), present);
        }
    }
}

// The normalised tree is exactly what jpegnorm writes: parsing its output
// again gives the same description and the same side files.
TEST(DescribeCorpusTest, NormalizedDescriptionListsTheTreeJpegnormWrites) {
    if (!haveCorpus()) {
        GTEST_SKIP() << "no corpus under " << corpusDir();
    }
    for (const std::string& file : corpusFiles()) {
        SCOPED_TRACE(file);
        if (rejectedByJpegnorm(file)) {
            continue;
        }
        TempDir dir;
        const std::string normalizedDir = dir.file("normalized");
        const std::string writtenDir = dir.file("written");
        const std::string output = dir.file("out.jpg");
        ASSERT_EQ(describeCommand({file, normalizedDir, "--normalized"}).status, 0);
        const ProcessResult normalized = runProcess({toolPath("jpegnorm"), file, output});
        ASSERT_EQ(normalized.status, 0) << normalized.err;
        ASSERT_EQ(describeCommand({output, writtenDir}).status, 0);
        const auto expected = filesIn(normalizedDir);
        const auto actual = filesIn(writtenDir);
        EXPECT_EQ(expected.size(), actual.size());
        for (const auto& [name, bytes] : expected) {
            const auto found = actual.find(name);
            if (found == actual.end()) {
                ADD_FAILURE() << "missing " << name;
            } else if (found->second != bytes) {
                ADD_FAILURE() << "differs: " << name
                              << (name == "tree.xml" ? "\n" + bytes + "\n---\n" + found->second
                                                     : std::string());
            }
        }
    }
}

}  // namespace

}  // namespace jpegnorm
