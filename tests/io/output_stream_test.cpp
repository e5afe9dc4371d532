/*
 * Checks an output stream on several targets: a named file, a descriptor, memory, and a comparison
 * with expected bytes that yields a verdict. The small tests pin down byte and bit order, seeking
 * and failed writes with exact values. The larger ones run one repeatable pseudo-random sequence
 * of writes and seeks on the stream and on a vector that stands for a file, then require the two
 * to agree. Results are examined after close, because buffered bytes and leftover bits may not
 * have reached the target before it.
 */
#include "io/output_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "test_support.h"

namespace jpegnorm {

namespace {

// Runs `body` on a stream over a temporary file and returns the bytes written.
template <typename Body>
Bytes written(Body body) {
    TempDir dir;
    const std::string path = dir.file("out");
    {
        OutputStream stream;
        EXPECT_TRUE(stream.open(path.c_str()));
        body(stream);
        // The close has to come before the file is read back: a lone nibble or a byte still
        // buffered need not be in the file until then.
        EXPECT_TRUE(stream.close());
    }
    return readFile(path);
}

TEST(OutputStreamTest, WritesBothByteOrders) {
    struct Case {
        const char* name;
        void (*write)(OutputStream&);
        Bytes expected;
    };
    // An order argument of 0 puts the low byte first; 1 and 2, the nonzero values tried here, put
    // the high byte first. Nibbles fill a byte from its low half, so 1 followed by 2 gives 0x21.
    // Zero counts must leave no trace, even with a null pointer.
    const Case cases[] = {
        {"u16be", [](OutputStream& s) { s.writeU16BE(0x1234); }, {0x12, 0x34}},
        {"u16le", [](OutputStream& s) { s.writeU16LE(0x1234); }, {0x34, 0x12}},
        {"u32be", [](OutputStream& s) { s.writeU32BE(0x12345678); }, {0x12, 0x34, 0x56, 0x78}},
        {"u32le", [](OutputStream& s) { s.writeU32LE(0x12345678); }, {0x78, 0x56, 0x34, 0x12}},
        {"u16 order 0", [](OutputStream& s) { s.writeU16(0x1234, 0); }, {0x34, 0x12}},
        {"u16 order 2", [](OutputStream& s) { s.writeU16(0x1234, 2); }, {0x12, 0x34}},
        {"u32 order 0",
         [](OutputStream& s) { s.writeU32(0x12345678, 0); },
         {0x78, 0x56, 0x34, 0x12}},
        {"u32 order 1",
         [](OutputStream& s) { s.writeU32(0x12345678, 1); },
         {0x12, 0x34, 0x56, 0x78}},
        {"nibbles", [](OutputStream& s) { s.writeNibble(1), s.writeNibble(2); }, {0x21}},
        {"nothing", [](OutputStream& s) { s.writeBits(0xFF, 0), s.writeBytes(nullptr, 0); }, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(written(c.write), c.expected) << c.name;
    }
}

TEST(OutputStreamTest, PendingBitsPrecedeBytesAndCloseFlushesThem) {
    // Bits fill a byte from the lowest up, so 1, 0, 1 leaves 0x05 with three bits pending. The
    // byte 0xFF then supplies the upper five bits, giving 0xFD, and its own top three stay pending
    // as 0x07, which close writes as the last byte.
    EXPECT_EQ(written([](OutputStream& s) {
                  s.writeBit(1);
                  s.writeBit(0);
                  s.writeBit(1);
                  s.writeByte(0xFF);
                  EXPECT_EQ(s.bitBuffer, 0x07);
                  EXPECT_EQ(s.bitCount, 3);
              }),
              (Bytes{0xFD, 0x07}));
    // Eight bits complete a byte, so close has nothing left to add; a second byte here would mean
    // that an empty remainder was flushed.
    EXPECT_EQ(written([](OutputStream& s) {
                  for (int i = 0; i < 8; ++i) {
                      s.writeBit(i == 0 ? 1 : 0);
                  }
              }),
              (Bytes{0x01}));
}

TEST(OutputStreamTest, TellCountsWholeBytesAndSeekOverwrites) {
    EXPECT_EQ(written([](OutputStream& s) {
                  const Bytes zeros(8, 0);
                  s.writeBytes(zeros.data(), zeros.size());
                  // Origin 1 counts from the current position, here 8 - 8 = 0, and a return of 0
                  // means success. The four bytes that follow overwrite the first half and leave
                  // the length at 8.
                  EXPECT_EQ(s.seek(-8, 1), 0);
                  s.writeU32BE(0xA1A2A3A4);
                  s.seek(0, 2);
                  s.writeBit(1);
                  // The pending bit is not counted: the position stays at 8 until close turns the
                  // bit into the ninth byte.
                  EXPECT_EQ(s.tell(), 8);
              }),
              (Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0, 0, 0, 0, 0x01}));
}

TEST(OutputStreamTest, OpenFailsInMissingDirectory) {
    OutputStream stream;
    EXPECT_FALSE(stream.open("/nonexistent-dir/out.jpg"));
    EXPECT_FALSE(stream.isOpen());
}

TEST(OutputStreamTest, FailedWritesAreRememberedUntilClose) {
    // /dev/full accepts the open and refuses every byte that reaches it.
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "/dev/full is not available";
    }
    OutputStream stream;
    ASSERT_TRUE(stream.open("/dev/full"));
    const Bytes block(1 << 20, 0xAB);  // larger than the stream's buffer
    EXPECT_FALSE(stream.writeBytes(block.data(), block.size()));
    EXPECT_TRUE(stream.failed());
    // Close reports the earlier failure again, so a caller that checks nothing but close still
    // learns of it.
    EXPECT_FALSE(stream.close());

    OutputStream small;
    ASSERT_TRUE(small.open("/dev/full"));
    small.writeByte(1);           // buffered: accepted for now
    EXPECT_FALSE(small.close());  // the flush at close fails
}

}  // namespace

namespace {

// A file as a plain vector: what seeks and writes must amount to.
struct FileModel {
    Bytes bytes;
    std::size_t position = 0;
    // Overwrites in place and grows only when the write ends past the current size: with 8 bytes
    // held and the position at 6, four bytes make the size 10. An overwrite inside the file must
    // never shorten it.
    void write(const std::uint8_t* data, std::size_t count) {
        if (bytes.size() < position + count) {
            bytes.resize(position + count, 0);
        }
        std::copy(data, data + count, bytes.begin() + static_cast<std::ptrdiff_t>(position));
        position += count;
    }
};

// Random writes of every size (single bytes, small blocks, blocks that
// bypass the window) and seeks from every origin, inside and outside what
// the window holds, on `stream` and the model alike.
void randomWritesAndSeeks(OutputStream& stream, FileModel& model) {
    // The seed is fixed so that each call replays the same operations; the comparison test relies
    // on this to produce the same bytes twice.
    std::uint32_t seed = 12345;
    // Returns a value from 0 to bound - 1, so the bound must not be 0. The shift drops the lowest
    // bits, which repeat after short periods in a generator of this type.
    auto next = [&seed](std::uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    for (int op = 0; op < 3000; ++op) {
        // Half of the operations write one byte, three in ten write a block and two in ten seek.
        const std::uint32_t kind = next(10);
        if (kind < 5) {
            const auto byte = static_cast<std::uint8_t>(next(256));
            stream.writeByte(byte);
            model.write(&byte, 1);
        } else if (kind < 8) {
            // About one block in four is large, 70000 to 369999 bytes; the others have 0 to 2999,
            // so empty blocks can occur too.
            const std::size_t count = next(4) == 0 ? 70000 + next(300000) : next(3000);
            Bytes block(count);
            for (auto& b : block) {
                b = static_cast<std::uint8_t>(next(256));
            }
            stream.writeBytes(block.data(), block.size());
            model.write(block.data(), block.size());
        } else {
            const std::size_t size = model.bytes.size();
            // The target stays below the size, so these seeks never leave a gap; an empty file has
            // 0 as its sole target, which also keeps the bound above from being 0.
            const std::size_t target = size == 0 ? 0 : next(static_cast<std::uint32_t>(size));
            const std::uint32_t origin = next(3);
            // The same target is expressed from the chosen origin: with size 100, position 40 and
            // target 25, the offset is 25, -15 or -75.
            const std::int64_t offset =
                origin == 0 ? static_cast<std::int64_t>(target)
                : origin == 1
                    ? static_cast<std::int64_t>(target) - static_cast<std::int64_t>(model.position)
                    : static_cast<std::int64_t>(target) - static_cast<std::int64_t>(size);
            ASSERT_EQ(stream.seek(offset, static_cast<int>(origin)), 0);
            model.position = target;
        }
        // Checked after each operation, so a failure shows at the first step that diverges. A
        // fatal assertion leaves this helper only; the calling test goes on.
        ASSERT_EQ(stream.tell(), static_cast<std::int64_t>(model.position));
    }
}

TEST(OutputStreamTest, SeeksAndOverwritesAnywhereAsAFileWould) {
    TempDir dir;
    const std::string path = dir.file("out");
    FileModel model;
    {
        OutputStream stream;
        ASSERT_TRUE(stream.open(path.c_str()));
        randomWritesAndSeeks(stream, model);
        ASSERT_TRUE(stream.close());
    }
    EXPECT_EQ(readFile(path), model.bytes);
}

TEST(OutputStreamTest, MemoryTargetTakesWhatAFileWould) {
    FileModel model;
    OutputStream stream;
    ASSERT_TRUE(stream.openMemory());
    EXPECT_TRUE(stream.isOpen());
    randomWritesAndSeeks(stream, model);
    ASSERT_TRUE(stream.close());
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.takeMemory(), model.bytes);
}

TEST(OutputStreamTest, MemoryTargetFillsAGapLeftBySeekingPastTheEnd) {
    OutputStream stream;
    ASSERT_TRUE(stream.openMemory());
    stream.writeU16BE(0x1234);
    // Three past the end of two bytes is offset 5, so the next byte lands there and offsets 2 to 4
    // must read as zeros until written.
    ASSERT_EQ(stream.seek(3, 2), 0);
    stream.writeByte(0xAB);
    // Reserving a directory's extent and coming back to fill it, as the
    // EXIF writer does.
    ASSERT_EQ(stream.seek(2, 0), 0);
    stream.writeByte(0x77);
    EXPECT_EQ(stream.tell(), 3);
    // The bit is flushed at the current position, not at the end: it becomes 0x01 at offset 3,
    // inside the former gap, and the length stays 6.
    stream.writeBit(1);
    ASSERT_TRUE(stream.close());
    EXPECT_EQ(stream.takeMemory(), (Bytes{0x12, 0x34, 0x77, 0x01, 0x00, 0xAB}));
}

}  // namespace

}  // namespace jpegnorm

namespace jpegnorm {

namespace {

OutputStream::Comparison compareWrites(const Bytes& expected, void (*write)(OutputStream&)) {
    OutputStream stream;
    EXPECT_TRUE(stream.openComparing(expected.data(), expected.size()));
    write(stream);
    // The verdict is read after close, since a stream that stops short can be told from a complete
    // one only once no more bytes can come.
    EXPECT_TRUE(stream.close());
    return stream.comparison();
}

TEST(OutputStreamTest, ComparingTellsTheSameBytesFromOthers) {
    using C = OutputStream::Comparison;
    const Bytes expected = {0x12, 0x34, 0x77, 0x01, 0x00, 0xAB};
    struct Case {
        const char* name;
        void (*write)(OutputStream&);
        C result;
    };
    const Case cases[] = {
        {"the same bytes",
         [](OutputStream& s) { s.writeBytes((const std::uint8_t*)"\x12\x34\x77\x01\x00\xAB", 6); },
         C::Same},
        {"reserved in the window, then filled",
         [](OutputStream& s) {
             // Four zeros hold offsets 2 to 5 and are then replaced by 77, 01 00 and AB. The
             // verdict must rest on the final bytes, not on the placeholders.
             s.writeU16BE(0x1234);
             s.writeU32BE(0);
             s.seek(2, 0);
             s.writeByte(0x77);
             s.writeU16BE(0x0100);
             s.writeByte(0xAB);
         },
         C::Same},
        {"a gap past the end, filled after it left the window",
         [](OutputStream& s) {
             // These writes end in exactly the expected bytes, yet the answer is Unknown. Callers
             // must treat that as no answer, not as a difference.
             s.writeU16BE(0x1234);
             s.seek(3, 2);
             s.writeByte(0xAB);
             s.seek(2, 0);
             s.writeByte(0x77);
             s.writeBit(1);
         },
         C::Unknown},
        {"one byte off",
         [](OutputStream& s) { s.writeBytes((const std::uint8_t*)"\x12\x34\x77\x01\x00\xAC", 6); },
         C::Different},
        {"shorter",
         [](OutputStream& s) { s.writeBytes((const std::uint8_t*)"\x12\x34\x77\x01\x00", 5); },
         C::Different},
        {"longer",
         [](OutputStream& s) {
             s.writeBytes((const std::uint8_t*)"\x12\x34\x77\x01\x00\xAB\x00", 7);
         },
         C::Different},
        {"nothing", [](OutputStream&) {}, C::Different},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareWrites(expected, c.write), c.result) << c.name;
    }
}

// Against the model of a file: whenever the answer is known, it is right;
// scan-sized blocks written in order after a small reserved-and-filled head
// (the shape of a JPEG) always give a known answer.
// Through a descriptor each block is written at its own offset: the file
// must hold what the model holds, with nothing of the descriptor's own
// position involved, and the stream closes the descriptor.
TEST(OutputStreamTest, DescriptorTargetSeeksAndOverwritesAsAFileWould) {
    TempDir dir;
    const std::string path = dir.file("out");
    FileModel model;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
        OutputStream stream;
        ASSERT_TRUE(stream.adoptDescriptor(fd));
        // The refused second call must leave the descriptor open, as the writes below still go
        // through it.
        EXPECT_FALSE(stream.adoptDescriptor(fd));  // open already
        randomWritesAndSeeks(stream, model);
        ASSERT_TRUE(stream.close());
    }
    // This check comes before the file is read back, because a later open may be given the same
    // number and make it look open.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed by the stream
    EXPECT_EQ(readFile(path), model.bytes);
}

TEST(OutputStreamTest, DescriptorTargetRemembersFailedWritesWithTheirReason) {
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "/dev/full is not available";
    }
    const Bytes block(1 << 20, 0xAB);  // bypasses the window
    OutputStream large;
    // A failed open passes -1 on, which the stream refuses, so this one assertion covers both
    // steps.
    ASSERT_TRUE(large.adoptDescriptor(::open("/dev/full", O_WRONLY | O_CLOEXEC)));
    EXPECT_FALSE(large.writeBytes(block.data(), block.size()));
    EXPECT_TRUE(large.failed());
    EXPECT_EQ(large.error(), ENOSPC);
    EXPECT_FALSE(large.close());

    OutputStream small;
    ASSERT_TRUE(small.adoptDescriptor(::open("/dev/full", O_WRONLY | O_CLOEXEC)));
    small.writeByte(1);           // in the window: accepted for now
    EXPECT_FALSE(small.close());  // written at close, and refused
    EXPECT_EQ(small.error(), ENOSPC);

    OutputStream none;
    EXPECT_FALSE(none.adoptDescriptor(-1));
    EXPECT_FALSE(none.isOpen());
}

TEST(OutputStreamTest, ComparingAgreesWithTheBytesAFileWouldHold) {
    FileModel model;
    {
        OutputStream file;
        ASSERT_TRUE(file.openMemory());
        randomWritesAndSeeks(file, model);
        ASSERT_TRUE(file.close());
    }
    Bytes other = model.bytes;
    // One flipped bit in the middle keeps the length equal, so only the content can reveal the
    // difference.
    other[other.size() / 2] ^= 1;
    for (const Bytes* expected : {&model.bytes, &other}) {
        FileModel again;
        OutputStream stream;
        ASSERT_TRUE(stream.openComparing(expected->data(), expected->size()));
        randomWritesAndSeeks(stream, again);
        ASSERT_TRUE(stream.close());
        // Unknown is accepted for this random order of seeks; a definite answer has to be the
        // right one.
        if (stream.comparison() != OutputStream::Comparison::Unknown) {
            EXPECT_EQ(stream.comparison() == OutputStream::Comparison::Same,
                      expected == &model.bytes);
        }
    }

    // The head holds 1 to 64, none of them zero, so the zeros reserved below differ from every
    // byte they stand for.
    Bytes jpegShaped(64, 0);
    for (std::size_t i = 0; i < jpegShaped.size(); ++i) {
        jpegShaped[i] = static_cast<std::uint8_t>(i + 1);
    }
    const Bytes scan(300000, 0x55);
    jpegShaped.insert(jpegShaped.end(), scan.begin(), scan.end());
    OutputStream stream;
    ASSERT_TRUE(stream.openComparing(jpegShaped.data(), jpegShaped.size()));
    stream.writeBytes(jpegShaped.data(), 16);
    Bytes zeros(48, 0);
    // Offsets 16 to 63 are reserved, filled after seeking back, and followed by the scan from
    // offset 64. For this order Unknown would fail the test, and the size must come to 300064.
    stream.writeBytes(zeros.data(), zeros.size());
    ASSERT_EQ(stream.seek(16, 0), 0);
    stream.writeBytes(jpegShaped.data() + 16, 48);
    ASSERT_EQ(stream.seek(0, 2), 0);
    stream.writeBytes(scan.data(), scan.size());
    ASSERT_TRUE(stream.close());
    EXPECT_EQ(stream.comparison(), OutputStream::Comparison::Same);
    EXPECT_EQ(stream.size(), static_cast<std::int64_t>(jpegShaped.size()));
}

}  // namespace

}  // namespace jpegnorm
