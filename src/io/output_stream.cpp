/*
 * Packs bits and multi-byte values into bytes, gathers them in a window in memory and passes them
 * to one destination: a stdio file, a descriptor, a growing vector, a fixed block, or a comparison
 * that stores nothing. An opening method picks the destination and `begin` sets the positions; the
 * write methods then go through `emit` or `put`, and `writeAt` chooses the destination when bytes
 * leave the window. A seek just moves `position_`, and the next write decides whether the window
 * still serves it. Results are settled after `close`, which flushes what is pending.
 */
#include "io/output_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace jpegnorm {

namespace {

// The window is written out once it holds this much at its end.
constexpr std::size_t kWindowLimit = 1 << 20;
// Blocks at least this large bypass the window.
constexpr std::size_t kDirectBlock = 1 << 16;

}  // namespace

// The result of this implicit close is lost, so a caller that must know whether the output is
// complete calls `close` itself.
OutputStream::~OutputStream() {
    if (isOpen()) {
        close();
    }
}

bool OutputStream::open(const char* path) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    return adopt(file);
}

bool OutputStream::adopt(std::FILE* file) {
    if (file == nullptr) {
        return false;
    }
    file_ = file;
    // The window does the buffering; the file's own buffer would copy twice.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    // An adopted stream need not stand at its start: one at offset 100 makes `tell` and `size`
    // begin at 100. If the offset cannot be had, counting starts at 0.
    const off_t start = ftello(file_);
    begin(start < 0 ? 0 : static_cast<std::int64_t>(start));
    return true;
}

void OutputStream::begin(std::int64_t start) {
    bitBuffer = 0;
    bitCount = 0;
    failed_ = false;
    error_ = 0;
    // With all four equal the window is empty and the position is at its end, so the first write
    // is an append.
    position_ = end_ = filePosition_ = windowStart_ = start;
    window_.clear();
    window_.reserve(kWindowLimit);
}

bool OutputStream::adoptDescriptor(int fd) {
    // On refusal the descriptor is not taken over and stays the caller's to close.
    if (fd < 0 || isOpen()) {
        return false;
    }
    fd_ = fd;
    begin(0);
    return true;
}

bool OutputStream::openMemory(std::size_t expected) {
    if (isOpen()) {
        return false;
    }
    inMemory_ = true;
    memory_.clear();
    memory_.reserve(expected);
    begin(0);
    return true;
}

bool OutputStream::openComparing(const std::uint8_t* expected, std::size_t size) {
    if (!openMemory()) {
        return false;
    }
    // `openMemory` did the common setup; from here `comparing_` alone keeps the stream open, and
    // nothing goes to `memory_`.
    inMemory_ = false;
    comparing_ = true;
    expected_ = expected;
    expectedSize_ = size;
    compared_ = 0;
    different_ = false;
    rewritten_ = false;
    return true;
}

bool OutputStream::openFixed(std::uint8_t* data, std::size_t capacity) {
    if (!openMemory()) {
        return false;
    }
    // `inMemory_` stays set and keeps `isOpen` true; `writeAt` tests `fixed_` first, so the bytes
    // go to the caller's block and not to `memory_`.
    fixed_ = data;
    fixedCapacity_ = capacity;
    overflowed_ = false;
    return true;
}

// Comparison starts from offset 0, so this belongs before any bytes leave the window; earlier ones
// would not have been compared.
void OutputStream::compareWith(const std::uint8_t* expected, std::size_t size) {
    expected_ = expected;
    expectedSize_ = size;
    compared_ = 0;
    different_ = false;
    rewritten_ = false;
}

void OutputStream::fail(int error) {
    // Later failures are often consequences of the first, so the first error number is the one
    // kept.
    if (!failed_) {
        error_ = error;
    }
    failed_ = true;
}

OutputStream::Comparison OutputStream::comparison() const {
    if (rewritten_) {
        return Comparison::Unknown;
    }
    // `compared_` reaches `end_` once the window has been flushed, hence the need to close first.
    // The size test catches output that is a mere prefix of the expected bytes.
    const bool same =
        !different_ && compared_ == end_ && static_cast<std::uint64_t>(end_) == expectedSize_;
    return same ? Comparison::Same : Comparison::Different;
}

bool OutputStream::close() {
    if (!isOpen()) {
        return false;
    }
    if (bitCount > 0) {
        // The unused high bits are zeros: pending bits 1, 0, 1 give the byte 0x05. `writeByte`
        // would shift the pending bits in a second time, so `emit` is called directly.
        emit(bitBuffer);
    }
    flushWindow();
    errno = 0;
    if (file_ != nullptr && std::fclose(file_) != 0) {
        fail(errno);
    }
    if (fd_ >= 0 && ::close(fd_) != 0) {
        fail(errno);
    }
    // The handle is given up even when closing failed, since it may not be used again. `memory_`,
    // `end_`, the failure and the comparison results stay readable.
    file_ = nullptr;
    fd_ = -1;
    inMemory_ = false;
    comparing_ = false;
    fixed_ = nullptr;
    bitBuffer = 0;
    bitCount = 0;
    return !failed_;
}

bool OutputStream::emit(std::uint8_t byte) {
    // The common case: appending to the window.
    if (isOpen() && position_ == windowStart_ + static_cast<std::int64_t>(window_.size()) &&
        window_.size() < kWindowLimit) {
        window_.push_back(byte);
        ++position_;
        end_ = std::max(end_, position_);
        return true;
    }
    // The next common one: filling a directory's reserved extent, which lies
    // in the window already.
    if (isOpen() && position_ >= windowStart_ &&
        position_ < windowStart_ + static_cast<std::int64_t>(window_.size())) {
        window_[static_cast<std::size_t>(position_ - windowStart_)] = byte;
        ++position_;
        return true;
    }
    return put(&byte, 1);
}

// True means the bytes were accepted, perhaps just into the window; an error in writing them out
// may show up at a later write or at `close`.
bool OutputStream::put(const std::uint8_t* bytes, std::size_t count) {
    if (!isOpen()) {
        fail(0);
        return false;
    }
    const std::int64_t windowEnd = windowStart_ + static_cast<std::int64_t>(window_.size());
    if (position_ == windowEnd &&
        (count >= kDirectBlock || window_.size() + count > kWindowLimit)) {
        return putDirect(bytes, count);
    }
    // A position outside the window starts a new one there.
    if (position_ < windowStart_ || position_ > windowEnd) {
        if (!flushWindow()) {
            return false;
        }
        windowStart_ = position_;
    }
    const std::size_t offset = static_cast<std::size_t>(position_ - windowStart_);
    // Bytes inside the window are overwritten and the rest appended. With 100 bytes held and an
    // offset of 96, a block of 10 replaces 4 and adds 6.
    const std::size_t overlap = std::min(count, window_.size() - offset);
    std::memcpy(window_.data() + offset, bytes, overlap);
    window_.insert(window_.end(), bytes + overlap, bytes + count);
    position_ += static_cast<std::int64_t>(count);
    end_ = std::max(end_, position_);
    return true;
}

// Writes what the window holds and `count` more bytes behind it to the file.
bool OutputStream::putDirect(const std::uint8_t* bytes, std::size_t count) {
    // The window holds the bytes just before this block, so it goes first; that keeps offsets
    // rising, which `compare` relies on and which spares the file a seek.
    if (!flushWindow() || !writeAt(position_, bytes, count)) {
        return false;
    }
    position_ += static_cast<std::int64_t>(count);
    end_ = std::max(end_, position_);
    windowStart_ = position_;
    return true;
}

bool OutputStream::flushWindow() {
    if (window_.empty()) {
        return !failed_;
    }
    const bool ok = writeAt(windowStart_, window_.data(), window_.size());
    // The window moves on and is emptied even when the write failed; those bytes are not tried
    // again, and `failed_` records the loss.
    windowStart_ += static_cast<std::int64_t>(window_.size());
    window_.clear();
    return ok;
}

bool OutputStream::writeAt(std::int64_t position, const std::uint8_t* bytes, std::size_t count) {
    if (expected_ != nullptr) {
        compare(position, bytes, count);
    }
    if (comparing_) {
        return true;
    }
    if (fixed_ != nullptr) {
        return writeToFixed(position, bytes, count);
    }
    if (inMemory_) {
        return writeToMemory(position, bytes, count);
    }
    if (fd_ >= 0) {
        return writeAtOffset(position, bytes, count);
    }
    // Consecutive blocks find the file already in place, so the seek is skipped for them.
    if (position != filePosition_) {
        errno = 0;
        if (fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0) {
            fail(errno);
            return false;
        }
        filePosition_ = position;
    }
    while (count > 0) {
        // Cleared so that a stale value is not taken for the reason if `fwrite` fails without
        // setting one.
        errno = 0;
        const std::size_t taken = std::fwrite(bytes, 1, count, file_);
        if (taken == 0) {
            fail(errno);
            // The file's position is no longer known.
            filePosition_ = -1;
            return false;
        }
        bytes += taken;
        count -= taken;
        filePosition_ += static_cast<std::int64_t>(taken);
    }
    return true;
}

bool OutputStream::writeAtOffset(std::int64_t position, const std::uint8_t* bytes,
                                 std::size_t count) {
    while (count > 0) {
        errno = 0;
        const ssize_t taken = ::pwrite(fd_, bytes, count, static_cast<off_t>(position));
        if (taken < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes taken counts as a failure too, as retrying could loop forever. A short write
        // goes round again with the remainder.
        if (taken <= 0) {
            fail(errno);
            return false;
        }
        bytes += taken;
        count -= static_cast<std::size_t>(taken);
        position += taken;
    }
    return true;
}

// A position past the end, reached by a seek, leaves zeros behind it, as a
// file does.
bool OutputStream::writeToMemory(std::int64_t position, const std::uint8_t* bytes,
                                 std::size_t count) {
    const auto start = static_cast<std::size_t>(position);
    if (count > memory_.max_size() - start) {
        fail(ENOMEM);
        return false;
    }
    if (memory_.size() < start + count) {
        memory_.resize(start + count);
    }
    std::memcpy(memory_.data() + start, bytes, count);
    filePosition_ = position + static_cast<std::int64_t>(count);
    return true;
}

// As writeToMemory, inside the caller's block: a seek past the end leaves
// the bytes skipped as zeros.
bool OutputStream::writeToFixed(std::int64_t position, const std::uint8_t* bytes,
                                std::size_t count) {
    const auto start = static_cast<std::size_t>(position);
    // Two comparisons avoid a sum that could overflow. With a capacity of 100, 20 bytes at 90 fail
    // because 20 exceeds 10, and none of them is written.
    if (start > fixedCapacity_ || count > fixedCapacity_ - start) {
        overflowed_ = true;
        fail(ENOSPC);
        return false;
    }
    // For a fixed block `filePosition_` is the highest offset filled so far, not the last write's
    // end. If it is 10 and a write starts at 16, bytes 10 to 15 are zeroed.
    const auto filled = static_cast<std::size_t>(filePosition_);
    if (start > filled) {
        std::memset(fixed_ + filled, 0, start - filled);
    }
    std::memcpy(fixed_ + start, bytes, count);
    filePosition_ = std::max(filePosition_, position + static_cast<std::int64_t>(count));
    return true;
}

// Bytes skipped by a seek past the end read as zeros, as in a file.
void OutputStream::compare(std::int64_t position, const std::uint8_t* bytes, std::size_t count) {
    // Overwritten bytes were compared and not kept, so the earlier verdict cannot be corrected.
    if (position < compared_) {
        rewritten_ = true;
        return;
    }
    // Past the expected bytes this gives -1, which never equals 0, so a skipped gap reaching
    // beyond them counts as a difference.
    const auto expectedAt = [this](std::int64_t at) -> int {
        return at >= 0 && static_cast<std::uint64_t>(at) < expectedSize_
                   ? expected_[static_cast<std::size_t>(at)]
                   : -1;
    };
    for (std::int64_t at = compared_; at < position && !different_; ++at) {
        different_ = expectedAt(at) != 0;
    }
    const auto start = static_cast<std::uint64_t>(position);
    if (start > expectedSize_ || count > expectedSize_ - start) {
        different_ = true;
    } else if (!different_) {
        different_ = std::memcmp(expected_ + start, bytes, count) != 0;
    }
    compared_ = position + static_cast<std::int64_t>(count);
}

bool OutputStream::writeByte(std::uint8_t value) {
    if (bitCount == 0) {
        return emit(value);
    }
    // With 3 bits pending (0x05) and value 0xFF, `w` is 0x7FD: 0xFD goes out and 0x07 stays
    // pending. `bitCount` does not change, as eight bits came in and eight went out.
    const unsigned w = (static_cast<unsigned>(value) << bitCount) | bitBuffer;
    bitBuffer = static_cast<std::uint8_t>(w >> 8);
    return emit(static_cast<std::uint8_t>(w & 0xFF));
}

bool OutputStream::writeBit(std::uint8_t bit) {
    bitBuffer = static_cast<std::uint8_t>(bitBuffer | ((bit & 1u) << bitCount));
    ++bitCount;
    if (bitCount < 8) {
        return true;
    }
    const std::uint8_t byte = bitBuffer;
    // Reset before the call, so that `writeByte` sees a byte boundary and passes the full byte on
    // unshifted.
    bitBuffer = 0;
    bitCount = 0;
    return writeByte(byte);
}

bool OutputStream::writeBits(std::uint32_t value, std::uint8_t count) {
    for (unsigned i = 0; i < count; ++i) {
        // Shifting a 32-bit value by 32 or more is undefined, hence the test on `i`.
        const auto bit = static_cast<std::uint8_t>(i < 32 ? (value >> i) & 1u : 0u);
        if (!writeBit(bit)) {
            return false;
        }
    }
    return true;
}

// The low nibble comes first: writing 0xB and then 0xA from a byte boundary gives the byte 0xAB.
bool OutputStream::writeNibble(std::uint8_t value) {
    return writeBits(value, 4);
}

bool OutputStream::writeU16LE(std::uint16_t value) {
    return writeByte(static_cast<std::uint8_t>(value)) &&
           writeByte(static_cast<std::uint8_t>(value >> 8));
}

bool OutputStream::writeU16BE(std::uint16_t value) {
    return writeByte(static_cast<std::uint8_t>(value >> 8)) &&
           writeByte(static_cast<std::uint8_t>(value));
}

bool OutputStream::writeU32LE(std::uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) {
        if (!writeByte(static_cast<std::uint8_t>(value >> (8 * i)))) {
            return false;
        }
    }
    return true;
}

bool OutputStream::writeU32BE(std::uint32_t value) {
    // The test decrements an unsigned counter, so `i` runs 3, 2, 1, 0 without wrapping inside the
    // loop: 0x01020304 goes out as 01 02 03 04.
    for (unsigned i = 4; i-- > 0;) {
        if (!writeByte(static_cast<std::uint8_t>(value >> (8 * i)))) {
            return false;
        }
    }
    return true;
}

bool OutputStream::writeU16(std::uint16_t value, std::uint8_t byteOrder) {
    return byteOrder == 0 ? writeU16LE(value) : writeU16BE(value);
}

bool OutputStream::writeU32(std::uint32_t value, std::uint8_t byteOrder) {
    return byteOrder == 0 ? writeU32LE(value) : writeU32BE(value);
}

bool OutputStream::writeBytes(const std::uint8_t* bytes, std::size_t count) {
    // An empty block succeeds without reaching `put`, so it records no failure even on a closed
    // stream.
    return count == 0 || put(bytes, count);
}

std::int64_t OutputStream::tell() {
    return isOpen() ? position_ : -1;
}

int OutputStream::seek(std::int64_t offset, int origin) {
    if (!isOpen()) {
        return -1;
    }
    std::int64_t target;
    switch (origin) {
        case 0:
            target = offset;
            break;
        case 1:
            target = position_ + offset;
            break;
        case 2:
            target = end_ + offset;
            break;
        default:
            return -1;
    }
    if (target < 0) {
        return -1;
    }
    // Nothing is flushed and `end_` stays until a write passes it. With `end_` at 100, offset -4
    // from the end gives 96; a target below zero is refused above with the position unchanged.
    position_ = target;
    return 0;
}

}  // namespace jpegnorm
