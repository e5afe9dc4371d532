/*
 * Loops over read until the buffer is full or the input ends, so a short count means end of file.
 */
#include "io/whole_read.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace jpegnorm {

long long readUpTo(int fd, void* into, std::size_t count) {
    auto* at = static_cast<std::uint8_t*>(into);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t read = ::read(fd, at + got, count - got);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            // Bytes already stored in the buffer stay there, but their count is lost.
            return -1;
        }
        if (read == 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    return static_cast<long long>(got);
}

}  // namespace jpegnorm
