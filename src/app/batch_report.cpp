#include "app/batch_report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/command.h"

namespace jpegnorm {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr double kMegabyte = 1e6;
constexpr std::string_view kWarningPrefix = "warning: ";

}  // namespace

const char* resultName(const CommandLine& command, const FileOutcome& outcome) {
    switch (outcome.status) {
        case kExitOk:
            if (outcome.sameFile) {
                return "same-file";  // another name of a file this run replaced or left alone
            }
            return command.mode == CommandLine::Mode::Check || outcome.leftAlone ? "unchanged"
                                                                                 : "written";
        case kExitUsage:
            return "unreadable";
        case kExitRejected:
            return "rejected";
        case kExitOutput:
            return "not written";
        case kExitPictureChanged:
            return "picture would change";
        case kExitNotVerifiable:
            return "not verifiable";
        default:
            return "would change";
    }
}

namespace {

// A line as reported, without its newline.
std::string_view body(const std::string& text) {
    std::string_view line = text;
    while (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    return line;
}

// Decodes one UTF-8 sequence at `at`; 0 when the bytes there are not one
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8Length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    unsigned value;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) {
            return 0;
        }
        value = (value << 6) | (byte(i) & 0x3Fu);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    return overlong || surrogate || value > 0x10FFFF ? 0 : length;
}

}  // namespace

std::string printablePath(const std::string& path) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        const auto c = static_cast<unsigned char>(path[i]);
        const std::size_t length = c >= 0x80 ? utf8Length(path, i) : 0;
        // U+0080 to U+009F are the C1 controls: C2 80 to C2 9F.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(path[i + 1]) < 0xA0;
        if (length > 0 && !c1) {
            text.append(path, i, length);
            i += length;
            continue;
        }
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            text += "\\x";
            text += kHex[c >> 4];
            text += kHex[c & 0xF];
        }
        ++i;
    }
    return text;
}

std::string jsonString(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t length = utf8Length(text, i); length > 0) {
            out.append(text, i, length);
            i += length;
            continue;
        } else {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string verboseText(const CommandLine& command, const FileOutcome& outcome) {
    if (!outcome.haveBytesOut) {
        return {};
    }
    char text[128];
    if (command.mode == CommandLine::Mode::Check) {
        std::snprintf(text, sizeof text, "%zu bytes, normalised %zu bytes%s", outcome.bytesIn,
                      outcome.bytesOut, outcome.changed ? ", would change" : "");
    } else {
        std::snprintf(text, sizeof text, "%zu -> %zu bytes%s", outcome.bytesIn, outcome.bytesOut,
                      outcome.sameFile    ? ", same file"
                      : outcome.leftAlone ? ", unchanged"
                                          : "");
    }
    return text;
}

// With --verify: "verified" (null when the run ended before a comparison or
// the input cannot be decoded) and, when false, where the first difference
// lies.
std::string verificationJson(const Verification& verification) {
    switch (verification.verdict) {
        case Verification::Verdict::Verified:
            return ",\"verified\":true";
        case Verification::Verdict::Changed:
            return ",\"verified\":false,\"difference\":{\"image\":" +
                   std::to_string(verification.image) +
                   ",\"component\":" + std::to_string(verification.component) +
                   ",\"row\":" + std::to_string(verification.row) +
                   ",\"column\":" + std::to_string(verification.column) + ",\"what\":" +
                   (verification.what.empty() ? std::string("null")
                                              : jsonString(verification.what)) +
                   "}";
        case Verification::Verdict::NotAsked:
        case Verification::Verdict::NotVerifiable:
            break;
    }
    return ",\"verified\":null";
}

std::string jsonReport(const CommandLine& command, const BatchItem& item,
                       const FileOutcome& outcome) {
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    for (const Diagnostic& said : outcome.lines) {
        const std::string_view text = body(said.text);
        if (said.severity != Severity::Warning) {
            errors.emplace_back(text);
        } else if (text.substr(0, kWarningPrefix.size()) == kWarningPrefix) {
            warnings.emplace_back(text.substr(kWarningPrefix.size()));
        } else {
            warnings.emplace_back(text);
        }
    }
    std::string line = "{\"input\":" + jsonString(item.input);
    line += ",\"output\":" + (item.output.empty() ? std::string("null") : jsonString(item.output));
    line += ",\"status\":" + std::to_string(outcome.status);
    line += ",\"result\":" + jsonString(resultName(command, outcome));
    line += ",\"bytes_in\":" + std::to_string(outcome.bytesIn);
    line += ",\"bytes_out\":" +
            (outcome.haveBytesOut ? std::to_string(outcome.bytesOut) : std::string("null"));
    line += ",\"dropped\":[";
    for (std::size_t i = 0; i < outcome.dropped.size(); ++i) {
        const Dropped& d = outcome.dropped[i];
        line += (i > 0 ? ",{\"kind\":" : "{\"kind\":") + jsonString(d.kind) +
                ",\"count\":" + std::to_string(d.count) + ",\"bytes\":" + std::to_string(d.bytes) +
                "}";
    }
    line += "],\"thumbnail_bytes\":" + std::to_string(outcome.thumbnailBytes);
    for (const auto* list : {&warnings, &errors}) {
        line += list == &warnings ? ",\"warnings\":[" : ",\"errors\":[";
        for (std::size_t i = 0; i < list->size(); ++i) {
            if (i > 0) {
                line += ',';
            }
            line += jsonString((*list)[i]);
        }
        line += "]";
    }
    if (command.options.verify) {
        line += verificationJson(outcome.verification);
    }
    line += "}\n";
    return line;
}

BatchReporter::BatchReporter(const CommandLine& command, std::size_t total)
    : command_(command),
      total_(total),
      progress_(total > 1 && !command.quiet && ::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      lastDrawn_(start_) {}

BatchReporter::~BatchReporter() {
    finish();
}

bool BatchReporter::file(const BatchItem& item, const FileOutcome& outcome) {
    ++done_;
    bytes_ += outcome.bytesIn;
    count(outcome);
    const std::string path = printablePath(item.input);
    for (const Diagnostic& line : outcome.lines) {
        const std::string_view text = body(line.text);
        if (line.severity == Severity::Warning && command_.quiet) {
            continue;
        }
        clearProgress();
        // Messages may name other paths (an output): those are made safe too.
        std::fprintf(stderr, "jpegnorm: %s: %s\n", path.c_str(),
                     printablePath(std::string(text)).c_str());
    }
    if (command_.verbose) {
        if (const std::string text = verboseText(command_, outcome); !text.empty()) {
            clearProgress();
            std::fprintf(stderr, "jpegnorm: %s: %s\n", path.c_str(), text.c_str());
        }
    }
    if (command_.mode == CommandLine::Mode::Check && outcome.changed && !command_.json) {
        // A list of lines is read by people and by tools that split at
        // newlines: a name's control bytes are escaped there. A list ended
        // by NUL (--null) is for tools alone and keeps every name as it is.
        const std::string listed = command_.nulSeparated ? item.input : path;
        std::fwrite(listed.data(), 1, listed.size(), stdout);
        std::fputc(command_.nulSeparated ? '\0' : '\n', stdout);
    }
    if (command_.json) {
        const std::string line = jsonReport(command_, item, outcome);
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    if (command_.json || command_.mode == CommandLine::Mode::Check) {
        errno = 0;
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            const int error = errno;
            clearProgress();
            std::fprintf(stderr, "jpegnorm: cannot write the report on standard output: %s\n",
                         std::strerror(error != 0 ? error : EIO));
            return false;
        }
    }
    tick();
    return true;
}

void BatchReporter::tick() {
    if (!progress_ || done_ >= total_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (drawnOnce_ && now - lastDrawn_ < kProgressInterval) {
        return;
    }
    drawnOnce_ = true;
    lastDrawn_ = now;
    drawProgress();
}

void BatchReporter::drawProgress() {
    const double seconds = std::chrono::duration<double>(lastDrawn_ - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(bytes_) / kMegabyte / seconds : 0.0;
    std::string left = "--:--";
    if (done_ > 0 && seconds > 0) {
        const auto remaining = static_cast<long>(seconds / static_cast<double>(done_) *
                                                 static_cast<double>(total_ - done_));
        char text[32];
        std::snprintf(text, sizeof text, "%ld:%02ld", remaining / 60, remaining % 60);
        left = text;
    }
    std::fprintf(stderr, "\r%zu/%zu files, %.1f MB/s, %s left\033[K", done_, total_, rate,
                 left.c_str());
    std::fflush(stderr);
    progressShown_ = true;
}

void BatchReporter::clearProgress() {
    if (progressShown_) {
        std::fputs("\r\033[K", stderr);
        progressShown_ = false;
    }
}

void BatchTotals::add(const CommandLine& command, const FileOutcome& outcome) {
    switch (outcome.status) {
        case kExitOk:
            // As the --json result names it: in place, a file already in its
            // normalised form is left alone.
            ++(command.mode == CommandLine::Mode::Check || outcome.leftAlone ? unchanged : written);
            break;
        case kExitWouldChange:
            ++wouldChange;
            break;
        case kExitRejected:
            ++rejected;
            break;
        default:
            ++failed;
            break;
    }
    bytesIn += outcome.bytesIn;
    if (outcome.haveBytesOut) {
        bytesOut += outcome.bytesOut;
    }
}

void BatchReporter::count(const FileOutcome& outcome) {
    totals_.add(command_, outcome);
}

void BatchReporter::printSummary() const {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string notStarted;
    if (done_ < total_) {
        notStarted = "; " + std::to_string(total_ - done_) + " not started";
    }
    std::fprintf(stderr,
                 "jpegnorm: %zu files: %zu written, %zu unchanged, %zu would change, %zu rejected, "
                 "%zu failed; %zu bytes in, %zu bytes out%s; %.2f s\n",
                 total_, totals_.written, totals_.unchanged, totals_.wouldChange, totals_.rejected,
                 totals_.failed, totals_.bytesIn, totals_.bytesOut, notStarted.c_str(), seconds);
}

void BatchReporter::finish() {
    clearProgress();
    if (command_.summary && !finished_) {
        printSummary();
    }
    finished_ = true;
    std::fflush(stderr);
}

}  // namespace jpegnorm
