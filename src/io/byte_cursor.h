#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace jpegnorm {

// The byte order of a multi-byte number: TIFF 6.0 section 2 ("II", "MM");
// T.81 fields are all big-endian.
enum class ByteOrder : std::uint8_t { Little, Big };

// A read position over a range of bytes it does not own, with one failure
// rule for every read: a read needs all its bytes at the position; when they
// are not there the cursor fails. A failed cursor stays failed: that read and
// every later one yields zero, and none moves the position, nor do `skip` and
// `seekTo`. So a structure of several fields is read field by field and the
// cursor looked at once, with `failed()`, before any value is trusted.
//
// The failure must be looked at: a cursor that failed and is destroyed
// without `failed()` or `ok()` having been asked since is a reader that used
// zeros as data, and in a build with assertions it stops the process.
//
// Every bounds test is `count <= size - position`, which cannot overflow;
// lengths and offsets from a file are taken as signed numbers so that a
// negative one fails like one past the end.
class ByteCursor {
  public:
    ByteCursor() = default;
    // Over `size` bytes at `bytes`. `block`, when given, is the owner of the
    // bytes that nodes may share to hold them without a copy (see
    // `Node::shareData`); it must outlive the cursor and every copy of it.
    ByteCursor(const std::uint8_t* bytes, std::size_t size,
               const std::shared_ptr<const std::uint8_t>* block = nullptr)
        : bytes_(bytes), size_(static_cast<std::int64_t>(size)), block_(block) {}
    explicit ByteCursor(std::span<const std::uint8_t> bytes)
        : ByteCursor(bytes.data(), bytes.size()) {}
    ByteCursor(const ByteCursor& other) = default;
    ByteCursor& operator=(const ByteCursor& other);
    ~ByteCursor();

    // One byte.
    std::uint8_t readU8();
    std::uint16_t readU16BE();
    std::uint16_t readU16LE();
    std::uint16_t readU16(ByteOrder order);
    std::uint32_t readU32BE();
    std::uint32_t readU32LE();
    std::uint32_t readU32(ByteOrder order);
    // The next `count` bytes, the position moved behind them; empty on
    // failure.
    std::span<const std::uint8_t> readBytes(std::int64_t count);
    // Moves the position `count` bytes on; fails when fewer are left.
    void skip(std::int64_t count);
    // Moves the position to `offset` from the start of the range; fails when
    // it lies past the end (the end itself is a position).
    void seekTo(std::int64_t offset);

    // True when a read has failed; from then on the failure counts as looked
    // at. The cursor stays failed.
    [[nodiscard]] bool failed() const {
        taken_ = true;
        return failed_;
    }
    [[nodiscard]] bool ok() const { return !failed(); }

    // A fresh cursor over the same range at `offset` (failed when that lies
    // outside it): for a reading of its own at a place an offset names,
    // whatever became of this cursor.
    ByteCursor at(std::int64_t offset) const;
    // A fresh cursor over `count` bytes from `offset`, clipped to the range
    // (empty when `offset` lies outside it); its positions count from
    // `offset`, and no read through it leaves that sub-range.
    ByteCursor range(std::int64_t offset, std::int64_t count) const;

    // Whether `count` bytes are readable at the position; asks without
    // reading, so it never fails the cursor. False once failed, and the
    // failure then counts as looked at.
    bool has(std::int64_t count) const {
        if (failed_) {
            taken_ = true;
            return false;
        }
        return count >= 0 && count <= size_ - position_;
    }
    std::int64_t position() const { return position_; }
    std::int64_t size() const { return size_; }
    // Bytes from the position to the end; 0 once failed.
    std::int64_t remaining() const { return failed_ ? 0 : size_ - position_; }
    // The range as a whole, and the bytes from the position to its end
    // (empty once failed).
    std::span<const std::uint8_t> bytes() const {
        return {bytes_, static_cast<std::size_t>(size_)};
    }
    std::span<const std::uint8_t> rest() const {
        return {bytes_ + position_, static_cast<std::size_t>(remaining())};
    }
    // The owner of the bytes, when nodes may share them; null otherwise.
    const std::shared_ptr<const std::uint8_t>& block() const;

  private:
    // The position of `count` bytes to read, moved behind them, or null
    // (the cursor failed).
    const std::uint8_t* take(std::int64_t count);
    void fail() {
        if (!failed_) {
            failed_ = true;
            taken_ = false;
        }
    }

    const std::uint8_t* bytes_ = nullptr;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
    const std::shared_ptr<const std::uint8_t>* block_ = nullptr;
    bool failed_ = false;
    mutable bool taken_ = false;  // the failure has been looked at
};

}  // namespace jpegnorm
