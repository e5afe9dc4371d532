#pragma once

// The exit statuses of the commands (kExitOk ... kExitWouldChange).
#include "io/fault.h"

namespace jpegnorm {

// `jpegnorm <in file> <out file>`: normalises one JPEG; with -i, -o DIR or
// --check, a batch of files.
int runNormalizeCommand(int argc, char** argv);

// Answers `--help` (the usage and description that `printHelp` prints for the
// program name) and `--version` when either is the first argument. Returns
// true when it did; the command then exits with kExitOk.
bool answerInfoOption(int argc, char** argv, const char* command, void (*printHelp)(const char*));

}  // namespace jpegnorm
