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

struct Loaded {
    explicit Loaded(Bytes b) : bytes(std::move(b)) { input.assign(bytes.data(), bytes.size()); }
    Bytes bytes;
    InputBuffer input;
};

TEST(InputBufferTest, ReadsBothByteOrders) {
    Loaded l({0x12, 0x34, 0x56, 0x78});
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    EXPECT_TRUE(l.input.readU16BE(u16));
    EXPECT_EQ(u16, 0x1234);
    l.input.seek(0, 0);
    EXPECT_TRUE(l.input.readU16LE(u16));
    EXPECT_EQ(u16, 0x3412);
    l.input.seek(0, 0);
    EXPECT_TRUE(l.input.readU32BE(u32));
    EXPECT_EQ(u32, 0x12345678u);
    l.input.seek(0, 0);
    EXPECT_TRUE(l.input.readU32LE(u32));
    EXPECT_EQ(u32, 0x78563412u);
}

TEST(InputBufferTest, ByteOrderFlagLooksOnlyAtZero) {
    struct Case {
        std::uint8_t byteOrder;
        std::uint16_t u16;
        std::uint32_t u32;
    };
    for (const Case& c : {Case{0, 0x3412, 0x78563412u}, Case{1, 0x1234, 0x12345678u},
                          Case{2, 0x1234, 0x12345678u}}) {
        Loaded l({0x12, 0x34, 0x56, 0x78});
        std::uint16_t u16 = 0;
        std::uint32_t u32 = 0;
        EXPECT_TRUE(l.input.readU16(u16, c.byteOrder));
        l.input.seek(0, 0);
        EXPECT_TRUE(l.input.readU32(u32, c.byteOrder));
        EXPECT_EQ(u16, c.u16) << int(c.byteOrder);
        EXPECT_EQ(u32, c.u32) << int(c.byteOrder);
    }
}

TEST(InputBufferTest, BitsComeLeastSignificantFirstAndBytesContinueTheSequence) {
    Loaded nibbles({0xA5, 0x3C});
    std::uint8_t n = 0;
    EXPECT_TRUE(nibbles.input.readNibble(n));
    EXPECT_EQ(n, 0x5);
    EXPECT_TRUE(nibbles.input.readNibble(n));
    EXPECT_EQ(n, 0xA);
    std::uint8_t byte = 0;
    EXPECT_TRUE(nibbles.input.readByte(byte));
    EXPECT_EQ(byte, 0x3C);

    Loaded bits({0xB4, 0xFF});
    std::uint8_t bit = 9;
    EXPECT_TRUE(bits.input.readBit(bit));
    EXPECT_EQ(bit, 0);
    EXPECT_EQ(bits.input.bitBuffer, 0x5A);
    EXPECT_EQ(bits.input.bitCount, 7);
    EXPECT_TRUE(bits.input.readByte(byte));
    EXPECT_EQ(byte, 0xDA);
    EXPECT_EQ(bits.input.bitBuffer, 0x7F);
    EXPECT_EQ(bits.input.bitCount, 7);

    Loaded three({0xB4});
    std::uint32_t value = 0;
    EXPECT_TRUE(three.input.readBits(value, 3));
    EXPECT_EQ(value, 4u);
}

TEST(InputBufferTest, FailedReadsLeaveDestinationsAsDocumented) {
    Loaded one({0xAB});
    std::uint16_t le = 0xFFFF;
    EXPECT_FALSE(one.input.readU16LE(le));
    EXPECT_EQ(le, 0);
    EXPECT_EQ(one.input.cursor, 1);  // the one byte is consumed

    Loaded other({0xAB});
    std::uint16_t be = 0xBEEF;
    EXPECT_FALSE(other.input.readU16BE(be));
    EXPECT_EQ(be, 0xBEEF);

    Loaded empty({});
    std::uint8_t byte = 7;
    EXPECT_FALSE(empty.input.readByte(byte));
    EXPECT_EQ(byte, 0);
    std::uint8_t nibble = 7;
    EXPECT_FALSE(empty.input.readNibble(nibble));
    EXPECT_EQ(nibble, 7);
}

TEST(InputBufferTest, SeeksAnywhereAndReadsOutsideFail) {
    Loaded l({1, 2, 3, 4});
    std::uint8_t byte = 0;
    l.input.seek(0, 2);
    EXPECT_FALSE(l.input.readByte(byte));
    l.input.seek(-2, 1);
    std::uint16_t u16 = 0;
    EXPECT_TRUE(l.input.readU16BE(u16));
    EXPECT_EQ(u16, 0x0304);
    l.input.seek(5, 3);  // unknown origin: nothing happens
    EXPECT_EQ(l.input.cursor, 4);
    l.input.seek(-1, 0);
    EXPECT_FALSE(l.input.readByte(byte));
    EXPECT_EQ(l.input.cursor, -1);
    l.input.seek(INT64_C(1) << 40, 0);
    EXPECT_FALSE(l.input.readByte(byte));
    EXPECT_FALSE(l.input.has(1));
}

TEST(InputBufferTest, ViewCannotReadPastItsRange) {
    Loaded l({1, 2, 3, 4, 5, 6});
    InputBuffer view = l.input.view(2, 3);
    std::uint32_t u32 = 0;
    EXPECT_FALSE(view.readU32BE(u32));  // only 3, 4, 5 are inside
    view.seek(0, 0);
    std::uint16_t u16 = 0;
    EXPECT_TRUE(view.readU16BE(u16));
    EXPECT_EQ(u16, 0x0304);
    InputBuffer clipped = l.input.view(4, 100);
    EXPECT_EQ(clipped.bufferSize, 2);
    EXPECT_EQ(l.input.view(7, 1).bufferSize, 0);
}

TEST(InputBufferTest, LoadsWholeFilesAndReportsMissingOnes) {
    TempDir dir;
    writeFile(dir.file("empty"), {});
    InputBuffer empty;
    EXPECT_TRUE(empty.load(dir.file("empty").c_str()));
    EXPECT_EQ(empty.bufferSize, 0);
    std::uint8_t byte = 1;
    EXPECT_FALSE(empty.readByte(byte));

    writeFile(dir.file("three"), {7, 8, 9});
    InputBuffer three;
    EXPECT_TRUE(three.load(dir.file("three").c_str()));
    EXPECT_EQ(three.bufferSize, 3);
    EXPECT_TRUE(three.ownsBuffer);

    testing::internal::CaptureStdout();
    InputBuffer missing;
    EXPECT_FALSE(missing.load(dir.file("missing").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error(1)!\n");
    EXPECT_EQ(missing.bufferSize, 0);
}

// The mapped block is what nodes share: it must hold the file's bytes, be
// shared by views, and stay valid for as long as anyone holds it.
TEST(InputBufferTest, LoadedBlockOutlivesTheBufferAndIsSharedByViews) {
    TempDir dir;
    const Bytes content = {0xFF, 0xD8, 1, 2, 3, 4, 0xFF, 0xD9};
    writeFile(dir.file("file"), content);
    std::shared_ptr<const std::uint8_t> block;
    {
        InputBuffer input;
        ASSERT_TRUE(input.load(dir.file("file").c_str()));
        ASSERT_NE(input.block(), nullptr);
        EXPECT_EQ(input.block().get(), input.buffer);
        EXPECT_EQ(input.view(2, 4).block(), input.block());
        block = input.block();
    }
    EXPECT_EQ(Bytes(block.get(), block.get() + content.size()), content);

    Bytes outside = {1, 2};
    InputBuffer assigned;
    assigned.assign(outside.data(), outside.size());
    EXPECT_EQ(assigned.block(), nullptr);
    EXPECT_EQ(assigned.view(0, 1).block(), nullptr);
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
            for (std::int64_t i = 0; i < input.bufferSize; ++i) {
                sum += input.buffer[i];
            }
            EXPECT_EQ(sum, truncated ? 0u : content.size() * 0xAB);
            testing::internal::CaptureStdout();
            EXPECT_EQ(input.stillAsLoaded(), change.stillAsLoaded);
            EXPECT_EQ(testing::internal::GetCapturedStdout(),
                      change.stillAsLoaded ? "" : "Error(3)!\n");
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
        const bool copy = input.buffer[input.bufferSize - 1] == 0x11;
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
