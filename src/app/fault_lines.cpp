/*
 * Walks a fault's code lines in their stored order and reports each one, so a fault without codes
 * prints nothing.
 */
#include "app/fault_lines.h"

#include "io/diagnostics.h"

namespace jpegnorm {

void sayLoadCode(const Fault& fault) {
    for (const CodeLine& line : fault.codes()) {
        report(Severity::Info, "%s\n", line.text.c_str());
    }
}

void sayParseFault(const Fault& fault) {
    for (const CodeLine& line : fault.codes()) {
        reportWithReason(Severity::Error, line.reason, "%s\n", line.text.c_str());
    }
}

}  // namespace jpegnorm
