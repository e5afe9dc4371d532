#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "app/batch_inputs.h"
#include "app/batch_run.h"
#include "app/command_line.h"
#include "app/left_out.h"

namespace jpegnorm {

// The files of each kind a batch's summary counts.
struct BatchTotals {
    std::size_t written = 0;
    std::size_t unchanged = 0;
    std::size_t wouldChange = 0;
    std::size_t rejected = 0;
    std::size_t failed = 0;
    std::size_t copied = 0;      // --copy-rejected
    std::size_t skipped = 0;     // --update
    std::size_t notChecked = 0;  // with --find
    std::size_t bytesIn = 0;
    std::size_t bytesOut = 0;

    void add(const CommandLine& command, const FileOutcome& outcome);
};

// The --json "result" of one file: "written", "unchanged", "same-file",
// "would change", "unreadable", "rejected", "not written", "picture would
// change", "not verifiable".
const char* resultName(const CommandLine& command, const FileOutcome& outcome);

// The reports of a batch. Every message names its file on standard error:
// "jpegnorm: <path>: <message>"; --check lists changed paths on standard
// output; --json writes one object per file there. On a terminal a progress
// line on standard error shows files done, throughput and time left,
// redrawn at most ten times a second and cleared at the end (none with
// --quiet). With `CommandLine::summary` the batch ends with one line of
// totals on standard error:
// "jpegnorm: <n> files: <w> written, <u> unchanged, <r> rejected, <f> failed;
// <in> bytes in, <out> bytes out; <t> s" with the counts that apply to the
// batch ("<c> would change" with --check, "<s> skipped" with --update,
// "<c> copied" with --copy-rejected; no "written" with --check, no
// "unchanged" into a directory), "; <s> not started" before the time when
// --fail-fast stopped the batch, and then, when normalising left anything
// out, a line that names it: "jpegnorm: left out IPTC (captions, keywords)
// from 121 files, XMP from 107; --keep iptc,xmp keeps them". With --json
// the reports end with one object of totals, {"summary":{...}}. On a
// terminal, the first file that loses IPTC or XMP is followed by one note
// on how to keep them (not once a kind is chosen with --keep).
class BatchReporter {
  public:
    BatchReporter(const CommandLine& command, std::size_t total);
    ~BatchReporter();
    BatchReporter(const BatchReporter&) = delete;
    BatchReporter& operator=(const BatchReporter&) = delete;

    // Reports one finished file; called in the order of the items. False,
    // after saying so on standard error, when standard output no longer
    // takes the report (its reader has gone: EPIPE): the batch then stops.
    bool file(const BatchItem& item, const FileOutcome& outcome);
    // Redraws the progress line when it is due.
    void tick();
    // Clears the progress line and prints the summary when asked for; once.
    void finish();

  private:
    void clearProgress();
    void drawProgress();
    void count(const FileOutcome& outcome);
    // The counts the summary shows: those that can be other than 0 in this
    // kind of batch with these options.
    std::vector<std::pair<const char*, std::size_t>> countsThatApply() const;
    double elapsed() const;
    void printSummary() const;
    std::string jsonSummary() const;

    const CommandLine& command_;
    std::size_t total_;
    std::size_t done_ = 0;
    std::size_t bytes_ = 0;
    bool progress_;
    bool progressShown_ = false;  // the line stands on the terminal now
    bool drawnOnce_ = false;
    bool finished_ = false;
    bool hintDue_;              // how to keep IPTC and XMP is still to be said
    bool reportsLost_ = false;  // standard output took no more reports
    BatchTotals totals_;
    LeftOutTally tally_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDrawn_;
    // The smoothed rate of the progress line's time left.
    std::chrono::steady_clock::time_point lastRated_;
    std::size_t doneAtRate_ = 0;
    double filesPerSecond_ = -1;  // none yet
};

// The line of --verbose for one file, without prefix or newline
// ("<n> -> <m> bytes"), empty when the file has none.
std::string verboseText(const CommandLine& command, const FileOutcome& outcome);

// The --json object of one file, with its newline.
std::string jsonReport(const CommandLine& command, const BatchItem& item,
                       const FileOutcome& outcome);

// A path for a message: printable ASCII and UTF-8 characters as they are,
// control characters and bytes that are not UTF-8 as \xHH, so that a name
// can never carry terminal control sequences.
std::string printablePath(const std::string& path);

// `text` as a JSON string, quotes included. Bytes that are not UTF-8 are
// written as the code points of the same values (\u0080 to \u00FF).
std::string jsonString(const std::string& text);

}  // namespace jpegnorm
