/*
 * Formats messages and routes each one to the calling thread's innermost capture or, without one,
 * to a standard stream. The reporting functions build their text with `formatV` and end in
 * `deliver`. The current capture and subject are thread-local; the scope objects save the previous
 * value and put it back when destroyed, so they must end in reverse order of creation, on the
 * thread that created them.
 */
#include "io/diagnostics.h"

#include <cstdarg>
#include <cstdio>

namespace jpegnorm {

namespace {

thread_local DiagnosticsCapture* currentCapture = nullptr;
thread_local std::string currentSubject;

std::string formatV(const char* format, std::va_list arguments) {
    std::va_list copy;
    // Formatting uses up an argument list, so the measuring pass works on a copy and leaves
    // `arguments` for a second pass.
    va_copy(copy, arguments);
    char small[256];
    const int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0) {
        return {};
    }
    // `needed` leaves out the terminating null: 255 characters fit the buffer, 256 take the second
    // pass.
    if (static_cast<std::size_t>(needed) < sizeof small) {
        return std::string(small, static_cast<std::size_t>(needed));
    }
    std::string text(static_cast<std::size_t>(needed), '\0');
    // The extra byte is the string's own terminator, which is overwritten with the same null.
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}

}  // namespace

void deliver(Severity severity, std::string text, std::string reason) {
    if (currentCapture != nullptr) {
        currentCapture->lines_.push_back({severity, std::move(text), std::move(reason)});
        return;
    }
    std::FILE* stream = severity == Severity::Info ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), stream);
}

void report(Severity severity, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::string text = formatV(format, arguments);
    va_end(arguments);
    deliver(severity, std::move(text), {});
}

void reportWithReason(Severity severity, std::string reason, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::string text = formatV(format, arguments);
    va_end(arguments);
    deliver(severity, std::move(text), std::move(reason));
}

void warn(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const std::string text = formatV(format, arguments);
    va_end(arguments);
    std::string line = "warning: ";
    if (!currentSubject.empty()) {
        line += currentSubject;
        line += ": ";
    }
    line += text;
    line += '\n';
    deliver(Severity::Warning, std::move(line), {});
}

std::string printable(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xE9 would be negative and index outside `kHex`. As
        // unsigned it becomes \xe9; a backslash in the input stays as it is.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0xF];
        }
    }
    return text;
}

DiagnosticsCapture::DiagnosticsCapture() : outer_(currentCapture) {
    currentCapture = this;
}

// Lines not taken by now are dropped with the capture, neither printed nor passed to the outer
// one.
DiagnosticsCapture::~DiagnosticsCapture() {
    currentCapture = outer_;
}

DiagnosticsSubject::DiagnosticsSubject(std::string name) : previous_(std::move(currentSubject)) {
    currentSubject = std::move(name);
}

DiagnosticsSubject::~DiagnosticsSubject() {
    currentSubject = std::move(previous_);
}

}  // namespace jpegnorm
