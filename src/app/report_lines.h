#pragma once

#include <vector>

#include "io/diagnostics.h"

namespace jpegnorm {

// Prints the lines of a run where the command-line tool prints them (`Info`
// on standard output, the others on standard error), each with its control
// bytes and bytes that are not UTF-8 escaped (see `printablePath`), so that
// no name or message can send control sequences to a terminal. Warnings are
// left out when `quiet`. With `allOnError`, every line goes to standard
// error: standard output carries something else (--json).
void printLines(const std::vector<Diagnostic>& lines, bool quiet = false, bool allOnError = false);

}  // namespace jpegnorm
