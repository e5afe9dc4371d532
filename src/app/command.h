#pragma once

// Exit statuses of the commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;     // usage error, or the input cannot be loaded
inline constexpr int kExitRejected = 2;  // the input is not a JPEG stream the tool can read
inline constexpr int kExitOutput = 3;    // the output cannot be created or completely written

// `jpegnorm <in file> <out file>`: normalises one JPEG.
int runNormalizeCommand(int argc, char** argv);
