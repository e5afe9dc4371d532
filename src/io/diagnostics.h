#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace jpegnorm {

// Every line the core prints goes through here, so that one run's messages
// can be collected (a library call, one file of a batch) instead of printed.
// Without a capture on the calling thread, lines go where the command-line
// tool has always printed them: `Info` to standard output, `Error` and
// `Warning` to standard error, at once and in order.
enum class Severity {
    Info,     // load and usage messages (standard output)
    Error,    // the reason a step failed (standard error)
    Warning,  // something was left out or kept as it was; the run goes on
};

struct Diagnostic {
    Severity severity;
    std::string text;  // as printed, with its final newline
    // Why, in words a user reads ("segment APP2 runs past the end of the
    // file: the file is cut off"), for a line whose text is a fixed code;
    // empty when the text says it all. Reports that name their file (the
    // batch, --json) show it; the one-file form prints the text alone.
    std::string reason;
};

// Formats like printf and hands the line on.
void report(Severity severity, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The same, with the line's reason (see `Diagnostic::reason`), which only a
// capture keeps.
void reportWithReason(Severity severity, std::string reason, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A warning about the current input: "warning: <subject>: <text>\n", or
// "warning: <text>\n" while no subject is set. `text` has no newline.
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Bytes from a file shown in a message: printable ASCII as it is, every other
// byte as \xHH, so a message can never carry terminal control sequences.
std::string printable(std::string_view bytes);

// While alive, collects every line reported on this thread instead of
// printing it. Captures nest; the innermost one collects.
class DiagnosticsCapture {
  public:
    DiagnosticsCapture();
    ~DiagnosticsCapture();
    DiagnosticsCapture(const DiagnosticsCapture&) = delete;
    DiagnosticsCapture& operator=(const DiagnosticsCapture&) = delete;

    const std::vector<Diagnostic>& lines() const { return lines_; }
    std::vector<Diagnostic> take() { return std::move(lines_); }

  private:
    friend void deliver(Severity, std::string, std::string);
    DiagnosticsCapture* outer_;
    std::vector<Diagnostic> lines_;
};

// While alive, names the input that warnings on this thread are about.
class DiagnosticsSubject {
  public:
    explicit DiagnosticsSubject(std::string name);
    ~DiagnosticsSubject();
    DiagnosticsSubject(const DiagnosticsSubject&) = delete;
    DiagnosticsSubject& operator=(const DiagnosticsSubject&) = delete;

  private:
    std::string previous_;
};

}  // namespace jpegnorm
