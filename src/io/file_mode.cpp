#include "io/file_mode.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>

namespace jpegnorm {

namespace {

// A command reads it so while it has one thread (`installSignalCleanup`);
// Linux also shows it in /proc/self/status, which a library call in a
// program of many threads reads instead.
std::atomic<int> knownUmask{-1};

mode_t umaskBySetting() {
    const mode_t value = ::umask(0);
    ::umask(value);
    return value;
}

}  // namespace

void learnUmaskWhileSingleThreaded() {
    knownUmask.store(static_cast<int>(umaskBySetting()));
}

// umask can only be read by setting it: read once, before any thread runs a
// file's work, so that no thread ever sees it set to 0.
mode_t currentUmask() {
    int known = knownUmask.load();
    if (known < 0) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Umask:", 0) == 0) {
                known = static_cast<int>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
                break;
            }
        }
        if (known < 0) {
            known = static_cast<int>(umaskBySetting());
        }
        knownUmask.store(known);
    }
    return static_cast<mode_t>(known);
}

mode_t newFileMode(unsigned newMode) {
    const mode_t mask = currentUmask();
    return static_cast<mode_t>(newMode != 0 ? newMode & 0777 : 0666) & ~mask;
}

}  // namespace jpegnorm
