#include "io/input_buffer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

#include "io/diagnostics.h"

namespace jpegnorm {

namespace {

// Anything beyond 1 TiB is not a JPEG this tool can hold in memory.
constexpr long long kMaxInputSize = 1LL << 40;

// A block of `length` bytes for a file's content, from the heap. A batch
// loads thousands of files on many threads: a mapping of its own per file
// would take the process's address-space lock twice and make every core
// running the process drop its address translations at each unmap, which
// serialises the workers; heap blocks are reused without either. Null when
// no memory is left.
std::shared_ptr<std::uint8_t> allocateBlock(std::size_t length) {
    std::uint8_t* block = new (std::nothrow) std::uint8_t[length];
    if (block == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<std::uint8_t>(block, std::default_delete<std::uint8_t[]>());
}

// Reads a non-empty regular file whole into memory of its own. The file is
// read, not mapped: a mapping dies of SIGBUS when another process truncates
// the file during the run, a copy cannot change under the tool. A file that
// shrinks or grows while it is read fails as a short read. Null, with nothing
// printed, when the file is of another kind (the caller reads it as a
// stream); `failed` says that it was a regular file and a message is printed.
std::shared_ptr<const std::uint8_t> readRegular(std::FILE* file, std::size_t& size, bool& failed) {
    failed = false;
    struct stat status;
    const int fd = ::fileno(file);
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
        return nullptr;
    }
    failed = true;
    if (status.st_size >= kMaxInputSize) {
        report(Severity::Info, "Error(2)!\n");
        return nullptr;
    }
    const std::size_t length = static_cast<std::size_t>(status.st_size);
    std::shared_ptr<std::uint8_t> block = allocateBlock(length);
    if (!block) {
        report(Severity::Info, "Error(2)!\n");
        return nullptr;
    }
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::read(fd, block.get() + got, length - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // One byte more than the size tells a file that grew since it was measured.
    std::uint8_t extra;
    ssize_t more;
    do {
        more = got == length ? ::read(fd, &extra, 1) : 0;
    } while (more < 0 && errno == EINTR);
    if (got != length || more != 0) {
        report(Severity::Info, "Error(3)!\n");
        return nullptr;
    }
    failed = false;
    size = length;
    return block;
}

// Reads the file whole into a new block, printing the load messages.
// A pipe or terminal has no size to find: it is read to its end in chunks.
std::shared_ptr<const std::uint8_t> readStream(std::FILE* file, std::size_t& size) {
    constexpr std::size_t kChunk = 1 << 16;
    std::vector<std::uint8_t> bytes;
    for (;;) {
        if (bytes.size() >= static_cast<std::size_t>(kMaxInputSize)) {
            report(Severity::Info, "Error(2)!\n");
            return nullptr;
        }
        const std::size_t before = bytes.size();
        bytes.resize(before + kChunk);
        const std::size_t got = std::fread(bytes.data() + before, 1, kChunk, file);
        bytes.resize(before + got);
        if (got < kChunk) {
            break;
        }
    }
    if (std::ferror(file)) {
        report(Severity::Info, "Error(3)!\n");
        return nullptr;
    }
    size = bytes.size();
    auto held = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    return std::shared_ptr<const std::uint8_t>(held, held->data());
}

std::shared_ptr<const std::uint8_t> readWhole(std::FILE* file, std::size_t& size) {
    struct stat status;
    if (::fstat(::fileno(file), &status) == 0 &&
        (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode))) {
        return readStream(file, size);
    }
    // A size that cannot be found, or that is not a regular file's, counts as
    // a block that cannot be allocated.
    long long measured = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        measured = static_cast<long long>(ftello(file));
    }
    std::unique_ptr<std::uint8_t[]> block;
    if (measured >= 0 && measured < kMaxInputSize && std::fseek(file, 0, SEEK_SET) == 0) {
        block.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(measured) + 1]);
    }
    if (!block) {
        report(Severity::Info, "Error(2)!\n");
        return nullptr;
    }
    const std::size_t want = static_cast<std::size_t>(measured);
    const std::size_t got = want == 0 ? 0 : std::fread(block.get(), 1, want, file);
    // One byte more than the size tells a file that grew since it was measured.
    std::uint8_t extra;
    if (got != want || std::fread(&extra, 1, 1, file) != 0) {
        report(Severity::Info, "Error(3)!\n");
        return nullptr;
    }
    size = want;
    return std::shared_ptr<const std::uint8_t>(block.release(),
                                               std::default_delete<std::uint8_t[]>());
}

}  // namespace

bool InputBuffer::load(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        report(Severity::Info, "Error(1)!\n");
        return false;
    }
    std::size_t size = 0;
    bool failed = false;
    std::shared_ptr<const std::uint8_t> block = readRegular(file, size, failed);
    if (!block && !failed) {
        block = readWhole(file, size);
    }
    std::fclose(file);
    if (!block) {
        return false;
    }
    block_ = std::move(block);
    buffer = block_.get();
    bufferSize = static_cast<std::int64_t>(size);
    cursor = 0;
    bitBuffer = 0;
    bitCount = 0;
    ownsBuffer = true;
    return true;
}

void InputBuffer::assign(const std::uint8_t* bytes, std::size_t size) {
    block_.reset();
    buffer = bytes;
    bufferSize = static_cast<std::int64_t>(size);
    cursor = 0;
    bitBuffer = 0;
    bitCount = 0;
    ownsBuffer = false;
}

void InputBuffer::lend(const std::uint8_t* bytes, std::size_t size) {
    assign(bytes, size);
    // A block that owns nothing: the caller keeps the bytes alive.
    block_ = std::shared_ptr<const std::uint8_t>(bytes, [](const std::uint8_t*) {});
}

InputBuffer::InputBuffer(InputBuffer&& other) noexcept
    : buffer(other.buffer),
      bufferSize(other.bufferSize),
      cursor(other.cursor),
      bitBuffer(other.bitBuffer),
      bitCount(other.bitCount),
      ownsBuffer(other.ownsBuffer),
      block_(std::move(other.block_)) {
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
    sub.block_ = block_;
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

// The four bytes of a 32-bit number in reading order; false, with `out` 0, at
// the first one missing (those before it stay consumed).
bool InputBuffer::readFourBytes(std::uint32_t& out, bool bigEndian) {
    out = 0;
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
        std::uint8_t byte;
        if (!readByte(byte)) {
            return false;
        }
        value =
            bigEndian ? (value << 8) | byte : value | static_cast<std::uint32_t>(byte) << (8 * i);
    }
    out = value;
    return true;
}

bool InputBuffer::readU32LE(std::uint32_t& out) {
    return readFourBytes(out, false);
}

bool InputBuffer::readU32BE(std::uint32_t& out) {
    return readFourBytes(out, true);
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

}  // namespace jpegnorm
