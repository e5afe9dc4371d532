/*
 * Builds the normalised tree of an input and writes it into a block of memory the caller owns,
 * through a stdio stream whose callbacks work on that block. The callbacks share one MemorySink on
 * the stack of normalizeInto, which reads its overflow flag and end after the write to choose the
 * result.
 */
#include "direct_output.h"

#include <stdio.h>  // fopencookie

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/library_run.h"
#include "app/pipeline.h"
#include "io/diagnostics.h"
#include "io/input_buffer.h"

namespace jpegnorm {

namespace {

constexpr std::size_t kOutputSlack = 64 * 1024;

// A seekable stream over a fixed block of memory: the output writer seeks
// back to fill in lengths and offsets, so the block is written like a file.
struct MemorySink {
    std::uint8_t* data;
    std::size_t capacity;
    // A seek moves `position` back but leaves `end`, the furthest byte written: with 500 bytes
    // written, a seek to 4 and a write of 2 give position 6, end 500.
    std::size_t position = 0;
    std::size_t end = 0;
    bool overflow = false;
};

ssize_t sinkWrite(void* cookie, const char* bytes, std::size_t count) {
    auto* sink = static_cast<MemorySink*>(cookie);
    // The subtraction cannot wrap, since sinkSeek and this check keep `position` within
    // `capacity`. With capacity 100 and position 90, 11 bytes are refused whole.
    if (count > sink->capacity - sink->position) {
        sink->overflow = true;
        return -1;
    }
    std::memcpy(sink->data + sink->position, bytes, count);
    sink->position += count;
    sink->end = std::max(sink->end, sink->position);
    return static_cast<ssize_t>(count);
}

int sinkSeek(void* cookie, off64_t* offset, int whence) {
    auto* sink = static_cast<MemorySink*>(cookie);
    off64_t base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<off64_t>(sink->position);
    } else if (whence == SEEK_END) {
        base = static_cast<off64_t>(sink->end);
    } else if (whence != SEEK_SET) {
        return -1;
    }
    const off64_t target = base + *offset;
    // The sign is tested before the cast, which would turn a negative target into a huge one. A
    // target equal to `capacity` is allowed.
    if (target < 0 || static_cast<std::uint64_t>(target) > sink->capacity) {
        return -1;
    }
    sink->position = static_cast<std::size_t>(target);
    *offset = target;
    return 0;
}

int sinkClose(void*) {
    return 0;
}

}  // namespace

std::size_t outputRoomFor(std::size_t inputSize) {
    return inputSize + kOutputSlack;
}

DirectResult normalizeInto(std::span<const std::uint8_t> input, const Options& options,
                           std::span<std::uint8_t> out) {
    DirectResult result;
    DiagnosticsCapture capture;
    InputBuffer buffer;
    // The input outlives the tree, which ends with this call: its scan data
    // is lent to the tree, not copied.
    buffer.lend(input.data(), input.size());
    std::vector<Dropped> dropped;
    std::size_t thumbnailBytes = 0;
    std::unique_ptr<Node> root = normalizedTree(buffer, options, dropped, thumbnailBytes);
    if (!root) {
        result.status = Status::Rejected;
        result.messages = toMessages(capture.take());
        return result;
    }
    MemorySink sink{out.data(), out.size()};
    const cookie_io_functions_t functions{nullptr, sinkWrite, sinkSeek, sinkClose};
    std::FILE* file = fopencookie(&sink, "w+b", functions);
    if (file == nullptr) {
        result.tooLarge = true;
        return result;
    }
    const bool written = writeTree(*root, file);
    // Tested before `written`: running out of room is reported as tooLarge with status Ok, even if
    // writeTree failed because of it.
    if (sink.overflow) {
        result.tooLarge = true;
    } else if (!written) {
        result.status = Status::NotWritten;
    } else {
        result.size = sink.end;
    }
    result.messages = toMessages(capture.take());
    return result;
}

}  // namespace jpegnorm
