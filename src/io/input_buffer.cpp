#include "io/input_buffer.h"

#include <cstdio>
#include <new>

bool InputBuffer::load(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::printf("Error(1)!\n");
        return false;
    }
    // A size that cannot be found, or that is not a regular file's, counts as
    // a block that cannot be allocated.
    long long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = static_cast<long long>(ftello(file));
    }
    // Anything beyond 1 TiB is not a JPEG this tool can hold in memory.
    constexpr long long kMaxInputSize = 1LL << 40;
    std::unique_ptr<std::uint8_t[]> block;
    if (size >= 0 && size < kMaxInputSize && std::fseek(file, 0, SEEK_SET) == 0) {
        block.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size) + 1]);
    }
    if (!block) {
        std::printf("Error(2)!\n");
        std::fclose(file);
        return false;
    }
    const std::size_t want = static_cast<std::size_t>(size);
    const std::size_t got = want == 0 ? 0 : std::fread(block.get(), 1, want, file);
    // One byte more than the size tells a file that grew since it was measured.
    std::uint8_t extra;
    if (got != want || std::fread(&extra, 1, 1, file) != 0) {
        std::printf("Error(3)!\n");
        std::fclose(file);
        return false;
    }
    std::fclose(file);
    storage_ = std::move(block);
    buffer = storage_.get();
    bufferSize = static_cast<std::int64_t>(want);
    cursor = 0;
    bitBuffer = 0;
    bitCount = 0;
    ownsBuffer = true;
    return true;
}

void InputBuffer::assign(const std::uint8_t* bytes, std::size_t size) {
    storage_.reset();
    buffer = bytes;
    bufferSize = static_cast<std::int64_t>(size);
    cursor = 0;
    bitBuffer = 0;
    bitCount = 0;
    ownsBuffer = false;
}

InputBuffer::InputBuffer(InputBuffer&& other) noexcept
    : buffer(other.buffer),
      bufferSize(other.bufferSize),
      cursor(other.cursor),
      bitBuffer(other.bitBuffer),
      bitCount(other.bitCount),
      ownsBuffer(other.ownsBuffer),
      storage_(std::move(other.storage_)) {
    other.buffer = nullptr;
    other.bufferSize = 0;
    other.ownsBuffer = false;
}

InputBuffer InputBuffer::view(std::int64_t offset, std::int64_t count) const {
    InputBuffer sub;
    if (offset < 0 || offset > bufferSize || count <= 0) {
        return sub;
    }
    if (count > bufferSize - offset) {
        count = bufferSize - offset;
    }
    sub.assign(buffer + offset, static_cast<std::size_t>(count));
    return sub;
}

bool InputBuffer::readByte(std::uint8_t& out) {
    out = 0;
    if (cursor < 0 || cursor >= bufferSize) {
        return false;
    }
    const std::uint8_t byte = buffer[cursor];
    if (bitCount == 0) {
        out = byte;
    } else {
        const unsigned w = (static_cast<unsigned>(byte) << bitCount) | bitBuffer;
        out = static_cast<std::uint8_t>(w & 0xFF);
        bitBuffer = static_cast<std::uint8_t>(w >> 8);
    }
    ++cursor;
    return true;
}

bool InputBuffer::readBit(std::uint8_t& out) {
    out = 0;
    if (bitCount > 0) {
        out = bitBuffer & 1;
        bitBuffer = static_cast<std::uint8_t>(bitBuffer >> 1);
        --bitCount;
        return true;
    }
    std::uint8_t byte;
    if (!readByte(byte)) {
        return false;
    }
    out = byte & 1;
    bitBuffer = static_cast<std::uint8_t>(byte >> 1);
    bitCount = 7;
    return true;
}

bool InputBuffer::readBits(std::uint32_t& out, std::uint8_t count) {
    out = 0;
    for (unsigned i = 0; i < count && i < 32; ++i) {
        std::uint8_t bit;
        if (!readBit(bit)) {
            return false;
        }
        out |= static_cast<std::uint32_t>(bit) << i;
    }
    return true;
}

bool InputBuffer::readNibble(std::uint8_t& out) {
    std::uint32_t bits;
    if (!readBits(bits, 4)) {
        return false;
    }
    out = static_cast<std::uint8_t>(bits);
    return true;
}

bool InputBuffer::readU16LE(std::uint16_t& out) {
    out = 0;
    std::uint8_t b0, b1;
    if (!readByte(b0) || !readByte(b1)) {
        return false;
    }
    out = static_cast<std::uint16_t>(b0 | (b1 << 8));
    return true;
}

bool InputBuffer::readU16BE(std::uint16_t& out) {
    std::uint16_t le;
    if (!readU16LE(le)) {
        return false;
    }
    out = static_cast<std::uint16_t>((le >> 8) | (le << 8));
    return true;
}

bool InputBuffer::readU32LE(std::uint32_t& out) {
    out = 0;
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
        std::uint8_t byte;
        if (!readByte(byte)) {
            return false;
        }
        value |= static_cast<std::uint32_t>(byte) << (8 * i);
    }
    out = value;
    return true;
}

bool InputBuffer::readU32BE(std::uint32_t& out) {
    out = 0;
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
        std::uint8_t byte;
        if (!readByte(byte)) {
            return false;
        }
        value = (value << 8) | byte;
    }
    out = value;
    return true;
}

bool InputBuffer::readU16(std::uint16_t& out, std::uint8_t byteOrder) {
    return byteOrder == 0 ? readU16LE(out) : readU16BE(out);
}

bool InputBuffer::readU32(std::uint32_t& out, std::uint8_t byteOrder) {
    return byteOrder == 0 ? readU32LE(out) : readU32BE(out);
}

void InputBuffer::seek(std::int64_t offset, int whence) {
    switch (whence) {
        case 0:
            cursor = offset;
            break;
        case 1:
            cursor += offset;
            break;
        case 2:
            cursor = bufferSize + offset;
            break;
        default:
            break;
    }
}
