/*
 * Turns the outcome of each file in a batch into messages on standard error and, by mode, a list
 * of paths or JSON lines on standard output. The caller hands finished files one by one to file(),
 * which updates the counts, prints what applies and lets tick() redraw the progress line; finish()
 * then writes the totals. The progress line shares the terminal with the messages, so it is erased
 * before other text goes to standard error. The free functions build text from an outcome and keep
 * no state; the reporter holds the counters, clock readings and flags that make the note and the
 * totals appear once.
 */
#include "app/batch_report.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/command.h"
#include "app/left_out.h"

namespace jpegnorm {

namespace {

// Measured from the last redraw, not from the last call, so tick() may be called as often as
// wanted.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// The time left is shown from this many seconds on, its rate averaged over
// about this many seconds.
constexpr double kFirstEstimate = 3.0;
constexpr double kRateTimeConstant = 5.0;
// Decimal megabytes, so 5,000,000 bytes in two seconds show as 2.5 MB/s.
constexpr double kMegabyte = 1e6;
constexpr std::string_view kWarningPrefix = "warning: ";

// One kept kind is enough to hold back the note about --keep, even if that kind is neither IPTC
// nor XMP.
bool keepsAnyKind(const Options& o) {
    return o.keepXmp || o.keepIptc || o.keepComment || o.keepThumbnail || o.keepApp;
}

}  // namespace

// The order of the tests decides the name: the copied and skipped flags win over the status, so a
// copied file reads "copied" whatever status it carries. The strings are literals, so the pointer
// stays valid and is not to be freed.
const char* resultName(const CommandLine& command, const FileOutcome& outcome) {
    if (command.mode == CommandLine::Mode::Find) {
        if (outcome.notChecked) {
            return "not checked";
        }
        // Both statuses mean that the search itself succeeded, and `found` tells them apart. With
        // another status a search falls through to the names shared with the other modes, such as
        // "rejected" or "unreadable".
        if (outcome.status == kExitOk || outcome.status == kExitWouldChange) {
            return outcome.found ? "found" : "none";
        }
    }
    if (outcome.copied) {
        return "copied";
    }
    if (outcome.skipped) {
        return "skipped";
    }
    switch (outcome.status) {
        case kExitOk:
            // Tested before `leftAlone`, so another name of a file is reported as "same-file" even
            // when both flags are set.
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
        // kExitWouldChange arrives here, and so would a status that has no case above: a new exit
        // status needs its own case to get its own name.
        default:
            return "would change";
    }
}

namespace {

// A line as reported, without its newline.
std::string_view body(const std::string& text) {
    // The view points into `text` and copies nothing, so the result must not outlive the string
    // passed in. All newlines at the end go, while those inside the text stay.
    std::string_view line = text;
    while (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    return line;
}

// Decodes one UTF-8 sequence at `at`; 0 when the bytes there are not one
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8Length(const std::string& text, std::size_t at) {
    // The cast matters where char is signed: a byte such as 0xE2 would otherwise be negative and
    // miss every range below. The caller must pass an `at` inside the text, since the first byte
    // is read unchecked.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t length;
    unsigned value;
    // The ranges leave out 80 to BF, which can only continue a sequence, C0 and C1, which could
    // only begin overlong forms, and F5 to FF, which would pass U+10FFFF. ASCII also gives 0, so
    // callers handle it themselves.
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
    // A sequence cut off by the end of the text is refused before its missing bytes are read. The
    // subtraction cannot wrap because `at` is below the size.
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        value = (value << 6) | (byte(i) & 0x3Fu);
    }
    // The lead byte alone cannot rule these out. E0 80 80 gives 0, which is overlong; ED A0 80
    // gives 0xD800, a surrogate; F4 90 80 80 gives 0x110000, past the last code point.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    return overlong || surrogate || value > 0x10FFFF ? 0 : length;
}

}  // namespace

// Works through the path from left to right, taking a whole UTF-8 sequence at a time or else one
// byte. A backslash is printable and stays single, so the result is for reading and not for
// turning back into a path.
std::string printablePath(const std::string& path) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        const auto c = static_cast<unsigned char>(path[i]);
        const std::size_t length = c >= 0x80 ? utf8Length(path, i) : 0;
        // U+0080 to U+009F are the C1 controls: C2 80 to C2 9F.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(path[i + 1]) < 0xA0;
        // A C1 control is valid UTF-8 but can act on a terminal, so it goes on to the escape
        // below. C2 85 comes out as \xc2\x85: the first pass escapes C2, and the next finds 85
        // alone, which starts no sequence.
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

// Takes any bytes and gives valid JSON in UTF-8. Unlike printablePath() it doubles backslashes,
// and it leaves C1 controls as they are, since JSON allows them unescaped.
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

// The flags are tested first because a skipped or copied file has no sizes to compare. An empty
// result tells file() to print no line.
std::string verboseText(const CommandLine& command, const FileOutcome& outcome) {
    if (outcome.skipped) {
        return "skipped: its output is up to date";
    }
    if (outcome.copied) {
        return "copied as it is (" + std::to_string(outcome.bytesOut) + " bytes)";
    }
    // Without an output size the run did not get far enough to say more; the file's own messages
    // cover that case.
    if (!outcome.haveBytesOut) {
        return {};
    }
    if (command.mode == CommandLine::Mode::Find) {
        return outcome.found ? "carries what is looked for" : "carries none of it";
    }
    const bool check = command.mode == CommandLine::Mode::Check;
    // Room enough: two 64-bit sizes take at most 20 digits each, and the fixed words add fewer
    // than 50 characters. The part of open length, what was left out, is added to the string
    // afterwards.
    char text[128];
    if (check) {
        std::snprintf(text, sizeof text, "%zu bytes, normalised %zu bytes%s", outcome.bytesIn,
                      outcome.bytesOut, outcome.changed ? ", would change" : "");
    } else {
        std::snprintf(text, sizeof text, "%zu -> %zu bytes%s", outcome.bytesIn, outcome.bytesOut,
                      outcome.sameFile    ? ", same file"
                      : outcome.leftAlone ? ", unchanged"
                                          : "");
    }
    std::string line = text;
    if (outcome.verification.verdict == Verification::Verdict::Verified) {
        line += ", verified";
    }
    // `check` is passed on so that the wording can differ between what would be left out and what
    // has been.
    if (const std::string left = leftOutText(outcome.dropped, check); !left.empty()) {
        line += "; " + left;
    }
    return line;
}

// With --verify: "verified" (null when the run ended before a comparison or
// the input cannot be decoded) and, when false, where the first difference
// lies.
std::string verdictJson(const Verification& verification) {
    // Returns a fragment that starts with a comma, to be added to an object that already has a
    // member. There is no default case, so a compiler can warn when a new verdict is not handled.
    switch (verification.verdict) {
        case Verification::Verdict::Verified:
            return ",\"verified\":true";
        case Verification::Verdict::Changed: {
            std::string json = ",\"verified\":false,\"difference\":{\"image\":";
            json += std::to_string(verification.image);
            json += ",\"component\":";
            json += std::to_string(verification.component);
            json += ",\"row\":";
            json += std::to_string(verification.row);
            json += ",\"column\":";
            json += std::to_string(verification.column);
            json += ",\"what\":";
            json += verification.what.empty() ? std::string("null") : jsonString(verification.what);
            // The key "scan" appears only for a structure proof, and is null there when no scan is
            // known. For other proofs the key is absent, so a reader must not count on it.
            if (verification.proof == VerifyProof::Structure) {
                json += ",\"scan\":";
                json +=
                    verification.scan ? std::to_string(*verification.scan) : std::string("null");
            }
            json += "}";
            return json;
        }
        case Verification::Verdict::NotAsked:
        case Verification::Verdict::NotVerifiable:
            break;
    }
    return ",\"verified\":null";
}

// With --find: what of the kinds each image and block holds, as "found"
// objects (the Exif data's parts, which the report names without a block,
// are the Exif block's), and the lines the run said.
std::string findJson(const FileOutcome& outcome) {
    // In this mode `dropped` holds what was found rather than what was removed, which is why the
    // same list serves both reports.
    std::string line = ",\"found\":[";
    for (std::size_t i = 0; i < outcome.dropped.size(); ++i) {
        const Dropped& d = outcome.dropped[i];
        // Appended piece by piece: a literal + temporary string here makes g++ 12
        // in Release warn of an overlapping copy that cannot happen (-Wrestrict).
        line += i > 0 ? ",{\"image\":" : "{\"image\":";
        line += std::to_string(d.image);
        line += ",\"block\":";
        line += jsonString(d.block.empty() ? std::string("Exif") : d.block);
        line += ",\"tag\":";
        line += jsonString(d.kind);
        line += ",\"count\":";
        line += std::to_string(d.count);
        line += "}";
    }
    line += "],\"errors\":[";
    bool first = true;
    // Only lines that are not warnings are listed. The flag, not the index, places the commas,
    // since a skipped warning at the front would otherwise leave a comma before the first entry.
    for (const Diagnostic& said : outcome.lines) {
        if (said.severity != Severity::Warning) {
            line += first ? "" : ",";
            line += jsonString(std::string(body(said.text)));
            first = false;
        }
    }
    return line + "]";
}

// ... and "proof": the proof made, "structure", "pixels" or "coefficients"
// (a turned picture), or the one asked for when none was made.
std::string verificationJson(const CommandLine& command, const Verification& verification) {
    // Must follow verdictJson() in the object, as this adds its "proof" member right behind the
    // verdict. When no verdict was asked for, the proof in the options is named; otherwise the one
    // recorded with the verdict.
    std::string json = verdictJson(verification);
    // A turned picture is proved on its coefficients whatever was asked.
    const VerifyProof proof = verification.verdict == Verification::Verdict::NotAsked
                                  ? command.options.verifyProof
                                  : verification.proof;
    json += proof == VerifyProof::Pixels         ? ",\"proof\":\"pixels\""
            : proof == VerifyProof::Coefficients ? ",\"proof\":\"coefficients\""
                                                 : ",\"proof\":\"structure\"";
    return json;
}

std::string jsonReport(const CommandLine& command, const BatchItem& item,
                       const FileOutcome& outcome) {
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::string reason;
    for (const Diagnostic& said : outcome.lines) {
        const std::string_view text = body(said.text);
        // The first reason that is not empty wins, whether it came with a warning or an error;
        // later ones do not reach the JSON.
        if (reason.empty()) {
            reason = said.reason;
        }
        if (said.severity != Severity::Warning) {
            errors.emplace_back(text);
        } else if (text.substr(0, kWarningPrefix.size()) == kWarningPrefix) {
            // The list is already called "warnings", so the prefix is dropped: "warning: x" is
            // stored as "x". A warning without the prefix is kept whole.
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
    // A search ends its object here, so it has no "dropped", "warnings", "reason" or proof
    // members. Its errors come from findJson().
    if (command.mode == CommandLine::Mode::Find) {
        line += findJson(outcome);
        line += "}\n";
        return line;
    }
    line += ",\"dropped\":[";
    for (std::size_t i = 0; i < outcome.dropped.size(); ++i) {
        const Dropped& d = outcome.dropped[i];
        line += (i > 0 ? ",{\"kind\":" : "{\"kind\":") + jsonString(d.kind) +
                ",\"name\":" + jsonString(d.name) + ",\"count\":" + std::to_string(d.count) +
                ",\"bytes\":" + std::to_string(d.bytes);
        // Image and block are written together or not at all; an entry without a block has neither
        // key.
        if (!d.block.empty()) {
            line += ",\"image\":" + std::to_string(d.image) + ",\"block\":" + jsonString(d.block);
        }
        line += "}";
    }
    line += "],\"thumbnail_bytes\":" + std::to_string(outcome.thumbnailBytes);
    // Both arrays are always written, empty or not, and the address of the list decides which key
    // it gets.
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
    line += ",\"reason\":" + (reason.empty() ? std::string("null") : jsonString(reason));
    if (command.options.verify) {
        line += verificationJson(command, outcome.verification);
    }
    line += "}\n";
    return line;
}

// The command line is held by reference and must outlive the reporter. A batch of one file gets no
// progress line. `start_` is declared before the two times copied from it, and members are
// initialised in order of declaration, so that order must stay.
BatchReporter::BatchReporter(const CommandLine& command, std::size_t total)
    : command_(command),
      total_(total),
      progress_(total > 1 && !command.quiet && ::isatty(STDERR_FILENO) == 1),
      // Said once, to a person at a terminal who has not chosen what to keep.
      hintDue_(!command.quiet && ::isatty(STDERR_FILENO) == 1 && !keepsAnyKind(command.options)),
      start_(std::chrono::steady_clock::now()),
      lastDrawn_(start_),
      lastRated_(start_) {}

// Covers a batch that is left early: the totals still come out. After an explicit finish() this
// repeats no report.
BatchReporter::~BatchReporter() {
    finish();
}

bool BatchReporter::file(const BatchItem& item, const FileOutcome& outcome) {
    // Counted before anything is written, so a file whose report fails still counts as done and
    // not as "not started".
    ++done_;
    bytes_ += outcome.bytesIn;
    count(outcome);
    const std::string path = printablePath(item.input);
    for (const Diagnostic& line : outcome.lines) {
        const std::string_view text = body(line.text);
        // --quiet silences warnings here only; errors are still printed, and the JSON object keeps
        // both.
        if (line.severity == Severity::Warning && command_.quiet) {
            continue;
        }
        clearProgress();
        // Messages may name other paths (an output): those are made safe too.
        std::string said = printablePath(std::string(text));
        if (!line.reason.empty()) {
            said += ": " + printablePath(line.reason);
        }
        std::fprintf(stderr, "jpegnorm: %s: %s\n", path.c_str(), said.c_str());
    }
    // The flag is cleared only when the note is printed, so it waits for the first file that loses
    // such data, not just the first file.
    if (hintDue_ && leftOutDescriptions(outcome.dropped)) {
        hintDue_ = false;
        clearProgress();
        std::fprintf(stderr,
                     "jpegnorm: note: %s IPTC and XMP (captions, keywords, creator, "
                     "rights); --keep iptc,xmp keeps them\n",
                     command_.mode == CommandLine::Mode::Check ? "normalising would leave out"
                                                               : "normalising leaves out");
    }
    if (command_.verbose) {
        if (const std::string text = verboseText(command_, outcome); !text.empty()) {
            clearProgress();
            std::fprintf(stderr, "jpegnorm: %s: %s\n", path.c_str(), text.c_str());
        }
    }
    if (command_.mode == CommandLine::Mode::Find && outcome.notChecked && !command_.json &&
        !command_.quiet) {
        clearProgress();
        std::fprintf(stderr, "jpegnorm: %s: not checked: not a JPEG file by its name\n",
                     path.c_str());
    }
    // A search lists the files that carry something, a check those that would change. With --json
    // the object says this already, so no plain path is mixed in among the objects.
    const bool listed = command_.mode == CommandLine::Mode::Find ? outcome.found : outcome.changed;
    if (command_.writesNothing() && listed && !command_.json) {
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
    if (command_.json || command_.writesNothing()) {
        // The flush can succeed while ferror() still reports a failed earlier write, and errno
        // would then be stale. Cleared first, it stays 0 in that case and EIO is named instead.
        errno = 0;
        // Flushing after each file shows a closed pipe at once, rather than when the buffer
        // happens to fill, so the batch can stop early.
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            const int error = errno;
            clearProgress();
            std::fprintf(stderr, "jpegnorm: cannot write the report on standard output: %s\n",
                         std::strerror(error != 0 ? error : EIO));
            // Keeps finish() from sending the JSON totals to an output that has already failed.
            reportsLost_ = true;
            return false;
        }
    }
    tick();
    return true;
}

void BatchReporter::tick() {
    // Nothing is drawn once the last file is done, as finish() would erase it right away.
    if (!progress_ || done_ >= total_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The first call draws without waiting, because `lastDrawn_` then still holds the start time
    // and not that of a real redraw.
    if (drawnOnce_ && now - lastDrawn_ < kProgressInterval) {
        return;
    }
    drawnOnce_ = true;
    // Has to be set before drawing: drawProgress() takes this as the current time for all its
    // rates.
    lastDrawn_ = now;
    drawProgress();
}

void BatchReporter::drawProgress() {
    const double seconds = std::chrono::duration<double>(lastDrawn_ - start_).count();
    // Throughput is the plain average since the start, while the time left rests on the smoothed
    // file rate below. The test avoids a division by zero on a first draw at the very start.
    const double rate = seconds > 0 ? static_cast<double>(bytes_) / kMegabyte / seconds : 0.0;
    // Files per second, smoothed: an exponential moving average over the
    // redraws, weighted by the time each covers, so that a few large or
    // small files at the start do not swing the estimate. None is shown
    // until it has settled for a while.
    const double since = std::chrono::duration<double>(lastDrawn_ - lastRated_).count();
    if (since > 0) {
        const double recent = static_cast<double>(done_ - doneAtRate_) / since;
        const double weight = 1.0 - std::exp(-since / kRateTimeConstant);
        // A negative rate means none was measured, and the first sample is then taken whole. Later
        // ones move it by their weight: at 10 files per second, a sample of 20 over 0.1 s gives
        // about 10.2.
        filesPerSecond_ =
            filesPerSecond_ < 0 ? recent : filesPerSecond_ + weight * (recent - filesPerSecond_);
        lastRated_ = lastDrawn_;
        doneAtRate_ = done_;
    }
    std::string left = "--:--";
    // A rate of zero, when no file has finished so far, would divide by zero, so the dashes stay.
    if (done_ > 0 && seconds >= kFirstEstimate && filesPerSecond_ > 0) {
        // With 300 files to go at 4 per second this is 75 seconds, shown as 1:15. Fractions are
        // cut off, and minutes run past 59 because there is no hours field.
        const auto remaining =
            static_cast<long>(static_cast<double>(total_ - done_) / filesPerSecond_);
        char text[32];
        std::snprintf(text, sizeof text, "%ld:%02ld", remaining / 60, remaining % 60);
        left = text;
    }
    // The carriage return draws over the old line and the escape sequence erases what a longer one
    // left behind. No newline follows, so other output must call clearProgress() first.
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
    // Leaves before the byte sums, so files passed over by name add nothing to them. Each file
    // lands in exactly one of the counts.
    if (outcome.notChecked) {
        ++notChecked;
        return;
    }
    // Added before the copied and skipped tests, so those files count towards the bytes too.
    bytesIn += outcome.bytesIn;
    if (outcome.haveBytesOut) {
        bytesOut += outcome.bytesOut;
    }
    if (outcome.copied) {
        ++copied;
        return;
    }
    if (outcome.skipped) {
        ++skipped;
        return;
    }
    switch (outcome.status) {
        case kExitOk:
            // As the --json result names it: in place, a file already in its
            // normalised form is left alone.
            ++(command.writesNothing() || outcome.leftAlone ? unchanged : written);
            break;
        case kExitWouldChange:
            ++wouldChange;
            break;
        case kExitRejected:
            ++rejected;
            break;
        // Unreadable input, output that could not be written, a picture that would change and a
        // result that cannot be verified all count as failed.
        default:
            ++failed;
            break;
    }
}

void BatchReporter::count(const FileOutcome& outcome) {
    // Only files that were looked at reach the tally of what was left out; the totals take every
    // file and sort it themselves.
    if (!outcome.notChecked) {
        tally_.add(outcome.dropped);
    }
    totals_.add(command_, outcome);
}

std::vector<std::pair<const char*, std::size_t>> BatchReporter::countsThatApply() const {
    const CommandLine::Mode mode = command_.mode;
    std::vector<std::pair<const char*, std::size_t>> counts;
    if (mode != CommandLine::Mode::Check) {
        counts.emplace_back("written", totals_.written);
    }
    // Into a directory every output is written: a file is left alone only
    // in place, and judged unchanged by --check.
    if (mode != CommandLine::Mode::OutputDir) {
        counts.emplace_back("unchanged", totals_.unchanged);
    }
    if (mode == CommandLine::Mode::Check) {
        counts.emplace_back("would change", totals_.wouldChange);
    }
    // These counts depend on an option, not on the mode, and are shown even at 0 when the option
    // is set.
    if (command_.update) {
        counts.emplace_back("skipped", totals_.skipped);
    }
    if (command_.copyRejected) {
        counts.emplace_back("copied", totals_.copied);
    }
    counts.emplace_back("rejected", totals_.rejected);
    counts.emplace_back("failed", totals_.failed);
    return counts;
}

double BatchReporter::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void BatchReporter::printSummary() const {
    std::string counts;
    for (const auto& [name, count] : countsThatApply()) {
        counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " " + name;
    }
    std::string notStarted;
    // A batch that ran to its end has done_ equal to total_ and says nothing here; stopped after
    // 40 of 100 files it adds "; 60 not started".
    if (done_ < total_) {
        notStarted = "; " + std::to_string(total_ - done_) + " not started";
    }
    // A search reuses the counts of a check: `wouldChange` holds the files that carry the kinds
    // and `unchanged` those that carry none, as their statuses sort them in BatchTotals::add().
    if (command_.mode == CommandLine::Mode::Find) {
        std::fprintf(stderr,
                     "jpegnorm: %zu files: %zu carry the kinds, %zu carry none, %zu not checked, "
                     "%zu rejected, %zu failed%s; %.2f s\n",
                     total_, totals_.wouldChange, totals_.unchanged, totals_.notChecked,
                     totals_.rejected, totals_.failed, notStarted.c_str(), elapsed());
        return;
    }
    std::fprintf(stderr, "jpegnorm: %zu files: %s; %zu bytes in, %zu bytes out%s; %.2f s\n", total_,
                 counts.c_str(), totals_.bytesIn, totals_.bytesOut, notStarted.c_str(), elapsed());
    if (const std::string left = tally_.text(command_.mode == CommandLine::Mode::Check);
        !left.empty()) {
        std::fprintf(stderr, "jpegnorm: %s\n", left.c_str());
    }
}

// The last line of --json: the batch's totals, every count named whether
// it applies or not, so that a reader need not know the options.
std::string BatchReporter::jsonSummary() const {
    std::string line = "{\"summary\":{\"files\":" + std::to_string(total_);
    const std::pair<const char*, std::size_t> counts[] = {
        {"written", totals_.written},
        {"unchanged", totals_.unchanged},
        {"would_change", totals_.wouldChange},
        {"skipped", totals_.skipped},
        {"copied", totals_.copied},
        {"rejected", totals_.rejected},
        {"failed", totals_.failed},
        {"not_started", total_ - done_},
        {"bytes_in", totals_.bytesIn},
        {"bytes_out", totals_.bytesOut},
    };
    for (const auto& [name, count] : counts) {
        line += ",\"" + std::string(name) + "\":" + std::to_string(count);
    }
    line += ",\"left_out\":[";
    bool first = true;
    // The entries of the tally come as they are, with "keep" null where no --keep value is given
    // for the kind.
    for (const LeftOutTally::Count& c : tally_.counts()) {
        line += (first ? "{\"name\":" : ",{\"name\":") + jsonString(c.name) +
                ",\"keep\":" + (c.keptBy.empty() ? std::string("null") : jsonString(c.keptBy)) +
                ",\"files\":" + std::to_string(c.files) + "}";
        first = false;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", elapsed());
    line += std::string("],\"seconds\":") + seconds + "}}\n";
    return line;
}

// May be called again, as the destructor does: `finished_` guards both reports. The JSON totals
// are flushed to standard output before the summary goes to standard error.
void BatchReporter::finish() {
    clearProgress();
    if (command_.json && !finished_ && !reportsLost_) {
        const std::string line = jsonSummary();
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (command_.summary && !finished_) {
        printSummary();
    }
    finished_ = true;
    std::fflush(stderr);
}

}  // namespace jpegnorm
