#pragma once

#include "io/fault.h"

namespace jpegnorm {

// The lines of the one-file form worded from a failure value, among the lines
// of the run, where the step that failed would have printed them.

// A load's code ("Error(1)!"), when it has one, as an Info line: the
// one-file form prints it on standard output, before the reason.
void sayLoadCode(const Fault& fault);

// A parse's code lines ("error(2) - 0xFFE2", "SOF end error(7)" then
// "error(1)") as Error lines, each with its reason.
void sayParseFault(const Fault& fault);

}  // namespace jpegnorm
