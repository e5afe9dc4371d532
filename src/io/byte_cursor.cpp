/*
 * Decodes big- and little-endian integers and runs of bytes from a bounded range. The reads and
 * `skip` go through `take`, which tests the length, moves the position and records a failure;
 * `seekTo` makes its own test. `at` and `range` build separate cursors over the same bytes, so a
 * failure there leaves this cursor as it was. Without NDEBUG, destroying or overwriting a cursor
 * aborts the process when `failed_` is set and `taken_` is not.
 */
#include "io/byte_cursor.h"

#include <cstdio>
#include <cstdlib>

namespace jpegnorm {

namespace {

// A failed cursor that nobody asked about: a reader took zeros for data.
void checkTaken([[maybe_unused]] bool failed, [[maybe_unused]] bool taken) {
#ifndef NDEBUG
    if (failed && !taken) {
        std::fputs("ByteCursor: a failed read was never checked\n", stderr);
        std::abort();
    }
#endif
}

}  // namespace

// The old state is checked before it is overwritten, since its failure would be lost with it. Both
// flags are copied, so an unchecked failure has to be looked at in the copy too.
ByteCursor& ByteCursor::operator=(const ByteCursor& other) {
    checkTaken(failed_, taken_);
    bytes_ = other.bytes_;
    size_ = other.size_;
    position_ = other.position_;
    block_ = other.block_;
    failed_ = other.failed_;
    taken_ = other.taken_;
    return *this;
}

ByteCursor::~ByteCursor() {
    checkTaken(failed_, taken_);
}

const std::uint8_t* ByteCursor::take(std::int64_t count) {
    if (!has(count)) {
        fail();
        return nullptr;
    }
    const std::uint8_t* at = bytes_ + position_;
    position_ += count;
    return at;
}

std::uint8_t ByteCursor::readU8() {
    const std::uint8_t* p = take(1);
    return p != nullptr ? p[0] : 0;
}

std::uint16_t ByteCursor::readU16BE() {
    const std::uint8_t* p = take(2);
    return p != nullptr ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : 0;
}

std::uint16_t ByteCursor::readU16LE() {
    const std::uint8_t* p = take(2);
    return p != nullptr ? static_cast<std::uint16_t>(p[1] << 8 | p[0]) : 0;
}

std::uint16_t ByteCursor::readU16(ByteOrder order) {
    return order == ByteOrder::Big ? readU16BE() : readU16LE();
}

std::uint32_t ByteCursor::readU32BE() {
    const std::uint8_t* p = take(4);
    if (p == nullptr) {
        return 0;
    }
    // Each byte is widened before the shift: left as an int, 0x80 << 24 would not fit.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::uint32_t ByteCursor::readU32LE() {
    const std::uint8_t* p = take(4);
    if (p == nullptr) {
        return 0;
    }
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

std::uint32_t ByteCursor::readU32(ByteOrder order) {
    return order == ByteOrder::Big ? readU32BE() : readU32LE();
}

std::span<const std::uint8_t> ByteCursor::readBytes(std::int64_t count) {
    const std::uint8_t* p = take(count);
    if (p == nullptr) {
        return {};
    }
    // A count of 0 succeeds and is empty as well, so an empty span alone does not tell a failure.
    return {p, static_cast<std::size_t>(count)};
}

void ByteCursor::skip(std::int64_t count) {
    static_cast<void>(take(count));
}

void ByteCursor::seekTo(std::int64_t offset) {
    if (failed_ || offset < 0 || offset > size_) {
        fail();
        return;
    }
    position_ = offset;
}

ByteCursor ByteCursor::at(std::int64_t offset) const {
    ByteCursor fresh(bytes_, static_cast<std::size_t>(size_), block_);
    fresh.seekTo(offset);
    return fresh;
}

// An offset outside the range gives an empty cursor that has not failed, unlike `at`; its first
// read of a byte fails.
ByteCursor ByteCursor::range(std::int64_t offset, std::int64_t count) const {
    if (offset < 0 || offset > size_ || count <= 0) {
        return ByteCursor(nullptr, 0, block_);
    }
    if (count > size_ - offset) {
        // With size 10, offset 8 and count 5, 2 bytes remain.
        count = size_ - offset;
    }
    return ByteCursor(bytes_ + offset, static_cast<std::size_t>(count), block_);
}

const std::shared_ptr<const std::uint8_t>& ByteCursor::block() const {
    // Static, so that the reference returned stays valid.
    static const std::shared_ptr<const std::uint8_t> none;
    return block_ != nullptr ? *block_ : none;
}

}  // namespace jpegnorm
