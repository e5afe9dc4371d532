#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io/byte_cursor.h"
#include "io/fault.h"
#include "io/file_identity.h"

namespace jpegnorm {

struct MappedFile;

// The whole input in memory: loaded from a file (mapped or read, guarded
// against the file shrinking under the mapping, and identified so that a
// change made since can be seen), or bytes the caller assigns or lends. It is
// read through a `ByteCursor`, which holds every bounds check.
// The codes of the load lines ("Error(n)!"), which the one-file form prints
// on standard output before the reason.
inline constexpr const char* kCannotOpen = "Error(1)!";
inline constexpr const char* kCannotAllocate = "Error(2)!";
inline constexpr const char* kShortRead = "Error(3)!";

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
    // the run. On failure leaves the buffer empty (`loadFile` says why).
    bool load(const char* path) { return load(path, Loading::Map); }
    // How `load` takes a regular file: mapped, or read into memory of its
    // own. Many threads loading at once read: every mapping and unmapping
    // takes the process's address-space lock and makes every core running
    // the process drop its address translations, so mapped loads serialise
    // the threads of a batch, while heap blocks are reused without either.
    enum class Loading { Map, Read };
    bool load(const char* path, Loading loading) { return !loadFile(path, loading).failed(); }
    // `load`, saying why it failed: status kCannotLoad with the system's reason
    // ("Is a directory", "Permission denied", "Cannot allocate memory") and
    // the code of the load line the one-file form prints (kCannotOpen,
    // kCannotAllocate or kShortRead).
    Fault loadFile(const char* path, Loading loading);
    // True unless the input is a file that changed since `load`: a mapped
    // file lost bytes that the run read (as zeros), or the path names another
    // file now, or the file's size, modification or change time differ. A run
    // checks before it keeps anything it made from the input.
    bool stillAsLoaded() const { return !changedSinceLoad().failed(); }
    // The same as a failure: kInputChanged with the code kShortRead (the
    // one-file form prints a changed input as a short read), or nothing.
    Fault changedSinceLoad() const;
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
    InputBuffer(InputBuffer&& other) noexcept;

    // The bytes, as loaded, assigned or lent.
    const std::uint8_t* data() const { return buffer_; }
    std::size_t size() const { return size_; }
    // A cursor over the bytes from their start, every read of the input goes
    // through one. It shares the buffer's block: it must not outlive the
    // buffer, nor be used after the buffer is loaded, assigned or lent anew.
    ByteCursor cursor() const { return ByteCursor(buffer_, size_, &block_); }
    // The block that the bytes lie in when `load` made them or `lend` lent
    // them, null after `assign`. A node may hold it to keep input bytes as its
    // data without copying them.
    const std::shared_ptr<const std::uint8_t>& block() const { return block_; }

  private:
    const std::uint8_t* buffer_ = nullptr;
    std::size_t size_ = 0;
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
