#pragma once

#include <cstddef>

namespace jpegnorm {

// Reads from the descriptor `fd` at its position into the `count` bytes at
// `into` until they are full or the file ends, again after a signal
// interrupts a read. Returns the number of bytes read, which is less than
// `count` only at the end of the file, or -1 with errno set when a read
// fails. One call reads a regular file whole, since the kernel ends a read
// of one short only at its end.
long long readUpTo(int fd, void* into, std::size_t count);

}  // namespace jpegnorm
