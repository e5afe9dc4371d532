#pragma once

namespace jpegnorm {

// Exit statuses of the commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;        // usage error, or the input cannot be loaded
inline constexpr int kExitRejected = 2;     // the input is not a JPEG stream the tool can read
inline constexpr int kExitOutput = 3;       // the output cannot be created or completely written
inline constexpr int kExitWouldChange = 4;  // --check: normalising would change a file

// `jpegnorm <in file> <out file>`: normalises one JPEG; with -i, -o DIR or
// --check, a batch of files.
int runNormalizeCommand(int argc, char** argv);

}  // namespace jpegnorm
