#include "io/input_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace jpegnorm {

namespace {

TEST(InputBufferTest, LoadsWholeFilesAndReportsMissingOnes) {
    TempDir dir;
    writeFile(dir.file("empty"), {});
    InputBuffer empty;
    EXPECT_TRUE(empty.load(dir.file("empty").c_str()));
    EXPECT_EQ(empty.size(), 0u);
    ByteCursor nothing = empty.cursor();
    EXPECT_EQ(nothing.readU8(), 0);
    EXPECT_TRUE(nothing.failed());

    writeFile(dir.file("three"), {7, 8, 9});
    InputBuffer three;
    EXPECT_TRUE(three.load(dir.file("three").c_str()));
    EXPECT_EQ(three.size(), 3u);
    EXPECT_EQ(Bytes(three.data(), three.data() + three.size()), (Bytes{7, 8, 9}));

    // A load that fails prints nothing: its failure carries the code the
    // one-file form prints and the system's reason.
    testing::internal::CaptureStdout();
    InputBuffer missing;
    EXPECT_FALSE(missing.load(dir.file("missing").c_str()));
    const Fault unread = missing.loadFile(dir.file("missing").c_str(), InputBuffer::Loading::Map);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(unread.status(), kCannotLoad);
    ASSERT_EQ(unread.codes().size(), 1u);
    EXPECT_EQ(unread.codes()[0].text, "Error(1)!");
    EXPECT_EQ(unread.message(), "No such file or directory");
    EXPECT_EQ(missing.size(), 0u);

    // A directory cannot be opened as an input either.
    const Fault directory = missing.loadFile(dir.path().c_str(), InputBuffer::Loading::Read);
    ASSERT_EQ(directory.codes().size(), 1u);
    EXPECT_EQ(directory.codes()[0].text, "Error(1)!");
    EXPECT_EQ(directory.message(), "Is a directory");
}

// The mapped block is what nodes share: it must hold the file's bytes, be
// shared by cursors and their sub-ranges, and stay valid for as long as
// anyone holds it.
TEST(InputBufferTest, LoadedBlockOutlivesTheBufferAndIsSharedByCursors) {
    TempDir dir;
    const Bytes content = {0xFF, 0xD8, 1, 2, 3, 4, 0xFF, 0xD9};
    writeFile(dir.file("file"), content);
    std::shared_ptr<const std::uint8_t> block;
    {
        InputBuffer input;
        ASSERT_TRUE(input.load(dir.file("file").c_str()));
        ASSERT_NE(input.block(), nullptr);
        EXPECT_EQ(input.block().get(), input.data());
        EXPECT_EQ(input.cursor().block(), input.block());
        EXPECT_EQ(input.cursor().range(2, 4).block(), input.block());
        block = input.block();
    }
    EXPECT_EQ(Bytes(block.get(), block.get() + content.size()), content);

    Bytes outside = {1, 2};
    InputBuffer assigned;
    assigned.assign(outside.data(), outside.size());
    EXPECT_EQ(assigned.block(), nullptr);
    EXPECT_EQ(assigned.cursor().range(0, 1).block(), nullptr);
}

}  // namespace

}  // namespace jpegnorm

namespace jpegnorm {

namespace {

// What another process may do to the input file while a run holds it.
struct FileChange {
    const char* name;
    void (*apply)(const std::string& path);
    bool stillAsLoaded;
};

void leaveAlone(const std::string&) {}

void truncateToZero(const std::string& path) {
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
}

void appendOneByte(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fputc(0, file);
    std::fclose(file);
}

void setModificationTime(const std::string& path) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Another program's edit saved the usual way: a new file renamed over the
// old one, which itself stays as it was.
void renameAnotherOver(const std::string& path) {
    writeFile(path + ".new", Bytes(10, 0xCD));
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
}

}  // namespace

// A loaded file that changes afterwards never ends the run: the bytes it lost
// read as zeros (no SIGBUS), and the buffer says that it changed.
TEST(InputBufferTest, ChangedFileReadsAsZerosAndIsReported) {
    const FileChange changes[] = {
        {"unchanged", leaveAlone, true},
        {"truncated", truncateToZero, false},
        {"grown", appendOneByte, false},
        {"rewritten in place", setModificationTime, false},
        {"replaced by another file", renameAnotherOver, false},
    };
    // Several pages, so that a truncation leaves whole pages behind the end.
    const Bytes content(3 * 4096 + 100, 0xAB);
    for (const InputBuffer::Loading loading :
         {InputBuffer::Loading::Map, InputBuffer::Loading::Read})
        for (const FileChange& change : changes) {
            SCOPED_TRACE(change.name);
            SCOPED_TRACE(loading == InputBuffer::Loading::Map ? "mapped" : "read");
            TempDir dir;
            writeFile(dir.file("in"), content);
            InputBuffer input;
            ASSERT_TRUE(input.load(dir.file("in").c_str(), loading));
            change.apply(dir.file("in"));
            // What a mapping lost reads as zeros; a copy keeps what it read.
            const bool truncated =
                change.apply == truncateToZero && loading == InputBuffer::Loading::Map;
            std::uint64_t sum = 0;
            for (std::size_t i = 0; i < input.size(); ++i) {
                sum += input.data()[i];
            }
            EXPECT_EQ(sum, truncated ? 0u : content.size() * 0xAB);
            // The answer is a value: the driver prints its code, the check
            // itself prints nothing.
            testing::internal::CaptureStdout();
            EXPECT_EQ(input.stillAsLoaded(), change.stillAsLoaded);
            const Fault changed = input.changedSinceLoad();
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            EXPECT_EQ(changed.failed(), !change.stillAsLoaded);
            if (change.stillAsLoaded) {
                EXPECT_TRUE(changed.codes().empty());
            } else {
                ASSERT_EQ(changed.codes().size(), 1u);
                EXPECT_EQ(changed.codes()[0].text, "Error(3)!");
            }
            if (changed) {
                EXPECT_EQ(changed.status(), kInputChanged);
            }
        }
}

// However many inputs a process holds at once, none can be ended by a
// truncation: those beyond the guarded mappings are read into memory of their
// own, which nothing outside can change; each still tells that its file did.
TEST(InputBufferTest, InputsBeyondTheGuardedMappingsAreCopies) {
    constexpr int kInputs = 40;
    const Bytes content(2 * 4096, 0x11);
    TempDir dir;
    std::vector<InputBuffer> inputs(kInputs);
    for (int i = 0; i < kInputs; ++i) {
        const std::string path = dir.file(std::to_string(i));
        writeFile(path, content);
        ASSERT_TRUE(inputs[static_cast<std::size_t>(i)].load(path.c_str()));
        truncateToZero(path);
    }
    int copies = 0;
    for (const InputBuffer& input : inputs) {
        const bool copy = input.data()[input.size() - 1] == 0x11;
        copies += copy ? 1 : 0;
        // A copy keeps its bytes, but the file it was made of changed all the
        // same: an output made of it must not replace anything.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(input.stillAsLoaded());
        testing::internal::GetCapturedStdout();
    }
    EXPECT_GT(copies, 0);
    EXPECT_LT(copies, kInputs);
}

// A buffer over bytes the caller holds, or a file read as a stream, is a copy
// that nothing can change.
TEST(InputBufferTest, AssignedBytesAreAlwaysAsLoaded) {
    const Bytes bytes = {1, 2, 3};
    InputBuffer input;
    input.assign(bytes.data(), bytes.size());
    EXPECT_TRUE(input.stillAsLoaded());
}

}  // namespace jpegnorm
