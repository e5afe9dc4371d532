#include "io/output_stream.h"

OutputStream::~OutputStream() {
    if (file_ != nullptr) {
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
    // Scan data arrives in large blocks; the directory writes in single bytes.
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    bitBuffer = 0;
    bitCount = 0;
    failed_ = false;
    return true;
}

bool OutputStream::close() {
    if (file_ == nullptr) {
        return false;
    }
    if (bitCount > 0) {
        emit(bitBuffer);
    }
    if (std::fclose(file_) != 0) {
        failed_ = true;
    }
    file_ = nullptr;
    bitBuffer = 0;
    bitCount = 0;
    return !failed_;
}

bool OutputStream::emit(std::uint8_t byte) {
    if (file_ == nullptr || putc_unlocked(byte, file_) == EOF) {
        failed_ = true;
        return false;
    }
    return true;
}

bool OutputStream::writeByte(std::uint8_t value) {
    if (bitCount == 0) {
        return emit(value);
    }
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
    bitBuffer = 0;
    bitCount = 0;
    return writeByte(byte);
}

bool OutputStream::writeBits(std::uint32_t value, std::uint8_t count) {
    for (unsigned i = 0; i < count; ++i) {
        const auto bit = static_cast<std::uint8_t>(i < 32 ? (value >> i) & 1u : 0u);
        if (!writeBit(bit)) {
            return false;
        }
    }
    return true;
}

bool OutputStream::writeNibble(std::uint8_t value) { return writeBits(value, 4); }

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
    while (count > 0) {
        const std::size_t taken = file_ == nullptr ? 0 : std::fwrite(bytes, 1, count, file_);
        if (taken == 0) {
            failed_ = true;
            return false;
        }
        bytes += taken;
        count -= taken;
    }
    return true;
}

std::int64_t OutputStream::tell() {
    if (file_ == nullptr) {
        return -1;
    }
    return static_cast<std::int64_t>(ftello(file_));
}

int OutputStream::seek(std::int64_t offset, int origin) {
    if (file_ == nullptr) {
        return -1;
    }
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) {
        return -1;
    }
    return fseeko(file_, static_cast<off_t>(offset), whence);
}
