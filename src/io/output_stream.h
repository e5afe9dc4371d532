#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "io/fault.h"

namespace jpegnorm {

// The output file, or a block of memory, with byte, bit, 16- and 32-bit
// writes in either byte order, block writes, tell and seek. Bits are packed least significant
// first; a byte written while bits are pending continues the same bit sequence.
//
// Any write the file does not accept is remembered: `failed()` stays true from
// then on, and `close()` reports it together with the result of closing.
//
// Bytes collect in a window held in memory, which covers the end of what has
// been written, so that the EXIF directories can reserve their extent and
// come back to fill it without a system call per seek. Large blocks at the
// end (scan data) go straight to the file.
class OutputStream {
  public:
    OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    virtual ~OutputStream();

    // Opens `path` for writing in binary mode, creating or truncating it.
    bool open(const char* path);
    // Writes into an already open, seekable stream (a temporary file, an
    // in-memory file), which the OutputStream closes.
    bool adopt(std::FILE* file);
    // Writes into an open regular file by its descriptor, from its start,
    // each block written at its own offset (pwrite): no stdio stream to
    // make, no position to ask for or seek to. The OutputStream closes it.
    bool adoptDescriptor(int fd);
    // Writes into memory: the bytes collect in a vector, which may be written
    // over after a seek like a file. `takeMemory` hands them over once the
    // stream is closed. Room for `expected` bytes is made at once, so that a
    // large output is not copied again at every doubling.
    bool openMemory(std::size_t expected = 0);
    std::vector<std::uint8_t> takeMemory() { return std::move(memory_); }
    // Keeps nothing and compares what is written with the `size` bytes at
    // `expected`, which stay alive while the stream is open: whether writing
    // would give exactly those bytes, at the cost of the window alone. Bytes
    // leave the window in rising order except after a seek back out of it;
    // a write over bytes that left already makes the answer unknown.
    bool openComparing(const std::uint8_t* expected, std::size_t size);
    // Writes into the `capacity` bytes at `data`, which the caller owns, like
    // a file of at most that size: a write past it fails, and `overflowed`
    // says so. The output is the first `size()` bytes.
    bool openFixed(std::uint8_t* data, std::size_t capacity);
    bool overflowed() const { return overflowed_; }
    // On an open file or memory stream: compares what is written with the
    // `size` bytes at `expected` as well, as `openComparing` does, so that
    // `comparison()` tells whether the output equals them.
    void compareWith(const std::uint8_t* expected, std::size_t size);
    enum class Comparison { Same, Different, Unknown };
    // After `close`.
    Comparison comparison() const;
    // One past the last byte written: the size of the output.
    std::int64_t size() const { return end_; }
    // Emits any pending bits as one last byte and closes the file. Returns
    // false when any write, the last byte or the close failed.
    bool close();
    bool isOpen() const { return file_ != nullptr || fd_ >= 0 || inMemory_ || comparing_; }
    bool failed() const { return failed_; }
    // The system's reason for the first write or close that failed (errno),
    // 0 when it gave none.
    int error() const { return error_; }
    // Nothing, or Status::NotWritten with the system's reason for the first
    // write or close that failed (no reason when it gave none).
    Fault failure() const {
        if (!failed_) {
            return Fault::none();
        }
        return error_ != 0 ? Fault::ofSystemError(Status::NotWritten, error_)
                           : Fault(Status::NotWritten, std::string());
    }

    bool writeByte(std::uint8_t value);
    bool writeBit(std::uint8_t bit);
    // The low `count` bits of `value`, bit 0 first; bits above 31 are zeros.
    bool writeBits(std::uint32_t value, std::uint8_t count);
    bool writeNibble(std::uint8_t value);
    bool writeU16LE(std::uint16_t value);
    bool writeU16BE(std::uint16_t value);
    bool writeU32LE(std::uint32_t value);
    bool writeU32BE(std::uint32_t value);
    // `byteOrder` 0 writes little-endian, any other value big-endian.
    bool writeU16(std::uint16_t value, std::uint8_t byteOrder);
    bool writeU32(std::uint32_t value, std::uint8_t byteOrder);
    // Writes `count` bytes straight to the file, past the bit machinery; only
    // at byte boundaries.
    bool writeBytes(const std::uint8_t* bytes, std::size_t count);
    // Position in whole bytes from the start of the file, -1 on failure.
    std::int64_t tell();
    // origin 0: from the start, 1: from the current position, 2: from the
    // end. Returns 0 on success. Pending bits are neither written nor cleared.
    int seek(std::int64_t offset, int origin);

    std::uint8_t bitBuffer = 0;
    std::uint8_t bitCount = 0;

  private:
    // A stream opened at file offset `start`: nothing pending, nothing failed,
    // an empty window.
    void begin(std::int64_t start);
    bool emit(std::uint8_t byte);
    bool put(const std::uint8_t* bytes, std::size_t count);
    bool putDirect(const std::uint8_t* bytes, std::size_t count);
    bool flushWindow();
    bool writeAt(std::int64_t position, const std::uint8_t* bytes, std::size_t count);
    bool writeAtOffset(std::int64_t position, const std::uint8_t* bytes, std::size_t count);

    bool writeToMemory(std::int64_t position, const std::uint8_t* bytes, std::size_t count);
    bool writeToFixed(std::int64_t position, const std::uint8_t* bytes, std::size_t count);
    void fail(int error);
    void compare(std::int64_t position, const std::uint8_t* bytes, std::size_t count);

    std::FILE* file_ = nullptr;
    int fd_ = -1;  // a file written by its descriptor (`adoptDescriptor`)
    bool inMemory_ = false;
    std::vector<std::uint8_t> memory_;  // the whole output of a memory stream
    // A comparing stream: the bytes it is compared with, how far the bytes
    // that left the window reach, and what was found.
    bool comparing_ = false;
    const std::uint8_t* expected_ = nullptr;
    std::size_t expectedSize_ = 0;
    std::int64_t compared_ = 0;
    bool different_ = false;
    bool rewritten_ = false;
    bool failed_ = false;
    int error_ = 0;
    // A fixed block of the caller's: where it is and how much it holds.
    std::uint8_t* fixed_ = nullptr;
    std::size_t fixedCapacity_ = 0;
    bool overflowed_ = false;
    std::int64_t position_ = 0;      // where the next byte goes
    std::int64_t end_ = 0;           // one past the last byte written
    std::int64_t filePosition_ = 0;  // the file's own position
    std::int64_t windowStart_ = 0;   // file position of window_[0]
    std::vector<std::uint8_t> window_;
};

}  // namespace jpegnorm
