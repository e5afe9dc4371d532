#pragma once

// The exit statuses of the commands (kExitOk ... kExitWouldChange).
#include "app/exit_status.h"

namespace jpegnorm {

// `jpegnorm <in file> <out file>`: normalises one JPEG; with -i, -o DIR or
// --check, a batch of files.
int runNormalizeCommand(int argc, char** argv);

}  // namespace jpegnorm
