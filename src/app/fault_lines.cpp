#include "app/fault_lines.h"

#include "io/diagnostics.h"

namespace jpegnorm {

void sayLoadCode(const Fault& fault) {
    if (!fault.code().empty()) {
        report(Severity::Info, "%s\n", fault.code().c_str());
    }
}

}  // namespace jpegnorm
