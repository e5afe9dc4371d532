// describe() of the library: the command's description of a buffer, with its
// messages returned and nothing printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "jpegnorm/jpegnorm.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

// Maps each entry's file name to its contents, one directory level deep. Iteration order is
// unspecified, so the sorted map is what lets two directories be compared with a plain ==.
std::map<std::string, Bytes> filesIn(const std::string& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files[entry.path().filename().string()] = readFile(entry.path().string());
    }
    return files;
}

// SOI, a COM segment, then the minimal stream.
Bytes withComment(const std::string& text) {
    const Bytes image = minimalFrameHeader();
    // The SOI is written here, so the copy of the minimal stream starts at its third byte;
    // otherwise the marker would appear twice.
    return ByteBuilder()
        .marker(0xD8)
        .segment(0xFE, ByteBuilder().text(text))
        .bytes(Bytes(image.begin() + 2, image.end()));
}

TEST(LibraryDescribeTest, WritesWhatTheCommandWritesAndPrintsNothing) {
    TempDir dir;
    const Bytes input = withComment("library");
    writeFile(dir.file("in.jpg"), input);
    for (const bool normalized : {false, true}) {
        SCOPED_TRACE(normalized);
        // Each pass gets its own pair of directories, so files left by the plain pass cannot enter
        // the normalized comparison.
        const std::string mine = dir.file(normalized ? "lib-n" : "lib");
        const std::string theirs = dir.file(normalized ? "cmd-n" : "cmd");
        std::vector<std::string> args = {toolPath("jpegnorm-describe"), dir.file("in.jpg"), theirs};
        if (normalized) {
            args.push_back("--normalized");
        }
        // The command runs before the capture starts: a failed ASSERT returns from the test at
        // once and would leave the streams captured.
        ASSERT_EQ(runProcess(args).status, 0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const DescribeResult result = describe(input, mine, normalized);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(result.ok());
        EXPECT_TRUE(result.messages.empty());
        // Compares names and bytes together, so a missing, extra or differing file fails.
        EXPECT_EQ(filesIn(mine), filesIn(theirs));
    }
}

TEST(LibraryDescribeTest, FailuresAreReturnedAsMessages) {
    TempDir dir;
    // An empty regular file; using it as the parent in "plain/out" makes creating that directory
    // fail.
    writeFile(dir.file("plain"), {});
    struct Case {
        const char* name;
        Bytes input;
        std::string directory;
        Status status;
        std::string message;
    };
    const Case cases[] = {
        {"not a JPEG", ByteBuilder().text("GIF8"), dir.file("out"), Status::Rejected,
         "SOI not found!\n"},
        {"directory under a file", minimalFrameHeader(), dir.file("plain/out"), Status::NotWritten,
         "cannot create directory '" + dir.file("plain/out") + "': Not a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const DescribeResult result = describe(c.input, c.directory);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(result.status, c.status);
        // Must stop the test on a mismatch, because messages[0] is read next.
        ASSERT_EQ(result.messages.size(), 1u);
        EXPECT_EQ(result.messages[0].kind, Message::Kind::Error);
        EXPECT_EQ(result.messages[0].text, c.message);
    }
    // The rejected input was given this directory, so a rejection must come before the directory
    // is created.
    EXPECT_FALSE(fileExists(dir.file("out")));
}

// Calls on different buffers run at once, each with its own messages.
TEST(LibraryDescribeTest, CallsOnSeveralThreadsStayApart) {
    TempDir dir;
    constexpr int kThreads = 8;
    // Sized up front so that each thread assigns its own element, with no reallocation and no
    // lock.
    std::vector<DescribeResult> results(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is copied because the loop changes it while threads run; everything captured
        // by reference outlives the joins.
        threads.emplace_back([&, i] {
            // Even threads succeed and odd ones are rejected, so a message leaking between calls
            // changes a count checked below.
            const Bytes input = i % 2 == 0 ? withComment("thread " + std::to_string(i))
                                           : Bytes(ByteBuilder().text("no JPEG"));
            results[static_cast<std::size_t>(i)] = describe(input, dir.file(std::to_string(i)));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        const DescribeResult& result = results[static_cast<std::size_t>(i)];
        if (i % 2 == 0) {
            EXPECT_TRUE(result.ok());
            EXPECT_TRUE(result.messages.empty());
            // The side file holds the comment's text alone: for i = 4, "4/_1_0.dat" contains
            // "thread 4".
            const Bytes comment = readFile(dir.file(std::to_string(i) + "/_1_0.dat"));
            EXPECT_EQ(std::string(comment.begin(), comment.end()), "thread " + std::to_string(i));
        } else {
            EXPECT_EQ(result.status, Status::Rejected);
            ASSERT_EQ(result.messages.size(), 1u);
            EXPECT_EQ(result.messages[0].text, "SOI not found!\n");
        }
    }
}

}  // namespace

}  // namespace jpegnorm
