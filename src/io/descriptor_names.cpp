/*
 * Recognises paths that spell a descriptor number, by comparing text alone: nothing is opened, no
 * link is resolved, and the number is not tested for being open. Fixed aliases are tried first,
 * then each directory prefix followed by a decimal number.
 */
#include "io/descriptor_names.h"

#include <unistd.h>

#include <charconv>
#include <string_view>
#include <system_error>

namespace jpegnorm {

namespace {

// The number must fill all of `digits`: "7" gives 7, while "7x" stops early and a value too large
// for int is an error. "-1" does parse, hence the test for `fd >= 0`.
bool parseDescriptor(std::string_view digits, int& fd) {
    if (digits.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    return error == std::errc() && end == digits.data() + digits.size() && fd >= 0;
}

}  // namespace

int descriptorNamedBy(const std::string& path) {
    struct Alias {
        std::string_view name;
        int fd;
    };
    static constexpr Alias kAliases[] = {{"/dev/stdin", STDIN_FILENO},
                                         {"/dev/stdout", STDOUT_FILENO},
                                         {"/dev/stderr", STDERR_FILENO}};
    for (const Alias& alias : kAliases) {
        if (path == alias.name) {
            return alias.fd;
        }
    }
    // The process's own number does not change (the tool never forks).
    static const std::string ownProcess = "/proc/" + std::to_string(::getpid()) + "/fd/";
    for (const std::string_view prefix :
         {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
          std::string_view("/proc/thread-self/fd/"), std::string_view(ownProcess)}) {
        int fd;
        if (path.size() > prefix.size() &&
            std::string_view(path).substr(0, prefix.size()) == prefix &&
            parseDescriptor(std::string_view(path).substr(prefix.size()), fd)) {
            return fd;
        }
    }
    return -1;
}

}  // namespace jpegnorm
