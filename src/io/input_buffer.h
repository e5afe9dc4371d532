#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io/fault.h"
#include "io/file_identity.h"

namespace jpegnorm {

struct MappedFile;

// The whole input in memory with a read cursor. Every read checks its bounds
// in one overflow-safe test; a read at a position outside the data fails and
// prints nothing. Bits are delivered least significant first, and a byte read
// while bits are pending continues the same bit sequence.
class InputBuffer {
  public:
    InputBuffer() = default;
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;
    virtual ~InputBuffer() = default;

    // Reads the file at `path` whole into memory of its own: a non-empty
    // regular file in one read of its size (a file that changes size while it
    // is read fails as a short read), a pipe or terminal to its end. The file
    // is not touched again, so nothing done to it during the run can affect
    // the run. On failure prints "Error(1)!" (cannot open), "Error(2)!"
    // (cannot allocate) or "Error(3)!" (short read) on standard output and
    // leaves the buffer empty.
    bool load(const char* path) { return load(path, Loading::Map); }
    // How `load` takes a regular file: mapped, or read into memory of its
    // own. Many threads loading at once read: every mapping and unmapping
    // takes the process's address-space lock and makes every core running
    // the process drop its address translations, so mapped loads serialise
    // the threads of a batch, while heap blocks are reused without either.
    enum class Loading { Map, Read };
    bool load(const char* path, Loading loading) { return !loadFile(path, loading).failed(); }
    // `load`, saying why it failed: status kCannotLoad with the system's reason
    // ("Is a directory", "Permission denied", "Cannot allocate memory"), after
    // the "Error(n)!" line has been reported.
    Fault loadFile(const char* path, Loading loading);
    // True unless the input is a file that changed since `load`: a mapped
    // file lost bytes that the run read (as zeros), or the path names another
    // file now, or the file's size, modification or change time differ. A run
    // checks before it keeps anything it made from the input; on false
    // "Error(3)!" (a short read) has been reported.
    bool stillAsLoaded() const;
    // The regular file `load` read, as it was then; false for any other
    // input (a pipe, bytes assigned or lent).
    bool loadedFile(FileIdentity& identity) const;
    // Reads `size` bytes at `bytes` without copying or owning them. The caller
    // keeps them alive while the buffer is in use.
    void assign(const std::uint8_t* bytes, std::size_t size);
    // As `assign`, and nodes may hold the bytes as their data without copying
    // them, as after `load`: the caller keeps them alive and unchanged until
    // every node made from this buffer is gone.
    void lend(const std::uint8_t* bytes, std::size_t size);
    // A buffer over `count` bytes of this one from `offset`, clipped to the
    // data; its positions count from `offset`. Reads through it cannot leave
    // that range.
    InputBuffer view(std::int64_t offset, std::int64_t count) const;
    InputBuffer(InputBuffer&& other) noexcept;

    // On failure `out` is 0 and the cursor does not move.
    bool readByte(std::uint8_t& out);
    // On failure `out` is 0.
    bool readBit(std::uint8_t& out);
    // `count` at most 32; on failure `out` holds the bits read before the missing one.
    bool readBits(std::uint32_t& out, std::uint8_t count);
    // On failure `out` is unchanged.
    bool readNibble(std::uint8_t& out);
    // On failure `out` is 0; a byte read before the missing one stays consumed.
    bool readU16LE(std::uint16_t& out);
    // On failure `out` is unchanged; a byte read before the missing one stays consumed.
    bool readU16BE(std::uint16_t& out);
    // On failure `out` is 0; bytes read before the missing one stay consumed.
    bool readU32LE(std::uint32_t& out);
    bool readU32BE(std::uint32_t& out);
    // `byteOrder` 0 reads little-endian, any other value big-endian.
    bool readU16(std::uint16_t& out, std::uint8_t byteOrder);
    bool readU32(std::uint32_t& out, std::uint8_t byteOrder);
    // whence 0: from the start, 1: from the cursor, 2: from the end; any other
    // value does nothing. The position is not checked; reads there fail.
    void seek(std::int64_t offset, int whence);

    // Number of bytes from the cursor to the end of the data (0 when the
    // cursor is outside it).
    std::size_t available() const {
        return cursor >= 0 && cursor < bufferSize ? static_cast<std::size_t>(bufferSize - cursor)
                                                  : 0;
    }
    // True when `count` bytes are readable at the cursor.
    bool has(std::int64_t count) const {
        return count >= 0 && cursor >= 0 && cursor <= bufferSize && count <= bufferSize - cursor;
    }
    // The byte at the cursor; only after `has(1)`.
    const std::uint8_t* here() const { return buffer + cursor; }
    // The block that `buffer` lies in when `load` made it (views share it),
    // null after `assign`. A node may hold it to keep input bytes as its data
    // without copying them.
    const std::shared_ptr<const std::uint8_t>& block() const { return block_; }

    const std::uint8_t* buffer = nullptr;
    std::int64_t bufferSize = 0;
    std::int64_t cursor = 0;
    std::uint8_t bitBuffer = 0;
    std::uint8_t bitCount = 0;
    bool ownsBuffer = false;

  private:
    bool readFourBytes(std::uint32_t& out, bool bigEndian);
    std::shared_ptr<const std::uint8_t> block_;
    std::shared_ptr<const MappedFile> mapped_;  // null unless `load` mapped the file
    // A regular file loaded from a path: the path and what it named when the
    // file was opened, so that a change made since can be seen.
    std::string path_;
    bool haveStatus_ = false;
    struct LoadedStatus {
        FileIdentity file;  // which file, its size and modification time
        long long changedSeconds = 0;
        long long changedNanoseconds = 0;
    } loaded_;
};

}  // namespace jpegnorm
