/*
 * Prints collected lines after a run, choosing the stream by severity and escaping each text on
 * the way.
 */
#include "app/report_lines.h"

#include <cstdio>
#include <string>

#include "app/batch_report.h"

namespace jpegnorm {

void printLines(const std::vector<Diagnostic>& lines, bool quiet, bool allOnError) {
    for (const Diagnostic& line : lines) {
        if (quiet && line.severity == Severity::Warning) {
            continue;
        }
        std::string text = line.text;
        // The final newline is set aside so that it is not escaped with the rest; one inside the
        // text is.
        const bool ended = !text.empty() && text.back() == '\n';
        if (ended) {
            text.pop_back();
        }
        text = printablePath(text);
        if (ended) {
            text += '\n';
        }
        std::fputs(text.c_str(), line.severity == Severity::Info && !allOnError ? stdout : stderr);
    }
}

}  // namespace jpegnorm
