#pragma once

#include <sys/types.h>

namespace jpegnorm {

// Reads the umask by setting it, which only a process with one thread may
// do (a command, before its first worker starts): every later look reads
// what was learnt here.
void learnUmaskWhileSingleThreaded();

// The process's umask, read once: from what `learnUmaskWhileSingleThreaded`
// learnt, else from /proc/self/status (a library call in a program of many
// threads, which must never see the umask set to 0), else by setting it.
mode_t currentUmask();

// The mode a new output gets: `newMode` (the input's permissions, as cp
// gives them), or 0666 when it is 0, less the umask. A file that replaces
// another keeps that one's mode instead.
mode_t newFileMode(unsigned newMode);

}  // namespace jpegnorm
