// --sync as the system sees it: strace records the calls of the run, so the
// order of syncs and renames is checked from outside the program.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace jpegnorm {

namespace {

struct Calls {
    int dataSyncs = 0;       // fdatasync of a new file
    int directorySyncs = 0;  // fsync (of a directory)
    int renames = 0;
    bool syncBeforeEachRename = true;    // every rename had a data sync before it
    bool directorySyncAfterLast = false;  // a directory was synced after the last rename
};

// Whether `line` is the successful end of a call of `name`: the whole call
// on one line, or, when threads interleave, its "resumed" half.
bool ends(const std::string& line, const std::string& name) {
    return line.ends_with("= 0") && (line.find(" " + name + "(") != std::string::npos ||
                                     line.find("<... " + name + " resumed>") != std::string::npos);
}

// The calls strace logged to `log` (one line per call, -f: of every thread).
Calls callsIn(const std::string& log) {
    Calls calls;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (ends(line, "fdatasync")) {
            ++calls.dataSyncs;
        } else if (ends(line, "fsync")) {
            ++calls.directorySyncs;
            calls.directorySyncAfterLast = calls.renames > 0;
        } else if (ends(line, "rename") || ends(line, "renameat") || ends(line, "renameat2")) {
            ++calls.renames;
            calls.syncBeforeEachRename =
                calls.syncBeforeEachRename && calls.dataSyncs >= calls.renames;
            calls.directorySyncAfterLast = false;
        }
    }
    return calls;
}

std::vector<std::string> traced(const std::string& strace, const std::string& log,
                                std::vector<std::string> command) {
    // LeakSanitizer cannot run under ptrace: a sanitizer build's leak check
    // is left to the tests that run it untraced.
    std::vector<std::string> args = {strace, "-f", "-qq", "-o", log,
                                     "-E", "ASAN_OPTIONS=detect_leaks=0",
                                     "-e", "trace=fdatasync,fsync,rename,renameat,renameat2"};
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

// With --sync every output's data are synced before its rename and its
// directory after; without it nothing is synced. The outputs are the same
// bytes either way, for the one-file form and for a batch in place.
TEST(SyncTest, SyncedBeforeAndAfterTheRenameOnlyWhenAsked) {
    const std::string strace = checkerPath("strace");
    if (strace.empty()) {
        if (inCi()) {
            FAIL() << "strace is missing";
        }
        GTEST_SKIP() << "strace is missing";
    }
    if (runProcess({strace, "-qq", "-o", "/dev/null", "/bin/true"}).status != 0) {
        GTEST_SKIP() << "this environment does not let strace trace a child";
    }
    const Bytes input = cameraShapedJpeg();
    struct Case {
        const char* name;
        bool batch;
        bool sync;
    };
    const Case cases[] = {
        {"one file, --sync", false, true},
        {"one file, default", false, false},
        {"batch in place, --sync", true, true},
        {"batch in place, default", true, false},
    };
    Bytes expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
        for (const std::string& name : names) {
            writeFile(dir.file(name), input);
        }
        std::vector<std::string> command = {toolPath("jpegnorm")};
        if (c.sync) {
            command.push_back("--sync");
        }
        if (c.batch) {
            command.insert(command.end(), {"-q", "-i", "-j", "3"});
            for (const std::string& name : names) {
                command.push_back(dir.file(name));
            }
        } else {
            command.insert(command.end(), {dir.file("a.jpg"), dir.file("out.jpg")});
        }
        const std::string log = dir.file("trace.log");
        const ProcessResult run = runProcess(traced(strace, log, command));
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes logBytes = readFile(log);
        const Calls calls = callsIn(std::string(logBytes.begin(), logBytes.end()));
        const int outputs = c.batch ? static_cast<int>(names.size()) : 1;
        EXPECT_EQ(calls.renames, outputs);
        if (c.sync) {
            EXPECT_EQ(calls.dataSyncs, outputs);
            EXPECT_TRUE(calls.syncBeforeEachRename);
            EXPECT_GE(calls.directorySyncs, 1);
            EXPECT_LE(calls.directorySyncs, outputs);
            EXPECT_TRUE(calls.directorySyncAfterLast);
        } else {
            EXPECT_EQ(calls.dataSyncs, 0);
            EXPECT_EQ(calls.directorySyncs, 0);
        }
        const Bytes output = readFile(dir.file(c.batch ? "d.jpg" : "out.jpg"));
        EXPECT_NE(output, input);
        if (expected.empty()) {
            expected = output;
        }
        EXPECT_EQ(output, expected);
    }
}

}  // namespace

}  // namespace jpegnorm
