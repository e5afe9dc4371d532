#pragma once

// normalize() for the Python module, writing the output straight into memory
// the caller provides (the bytes object the module returns) instead of into a
// vector that would then be copied: on a 24-megapixel file that copy and the
// fresh pages under it cost many times the work itself.

#include <jpegnorm/jpegnorm.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace jpegnorm {

struct DirectResult {
    Status status = Status::Ok;
    // With status Ok: the output did not fit `out`, nothing of it is valid;
    // normalize() with its own output is the way left.
    bool tooLarge = false;
    std::size_t size = 0;  // bytes of the output at the start of `out`
    std::vector<Message> messages;
};

// What normalize(input, options) does, with the output written into `out`.
// Runs without touching any Python object, so the GIL may be released.
DirectResult normalizeInto(std::span<const std::uint8_t> input, const Options& options,
                           std::span<std::uint8_t> out);

// Room for the output of `input`: normalising drops more than it adds, and
// what it may add (pixel dimension entries, a pointer) takes a few bytes.
std::size_t outputRoomFor(std::size_t inputSize);

}  // namespace jpegnorm
