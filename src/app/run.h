#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/sink.h"
#include "io/diagnostics.h"
#include "io/input_buffer.h"
#include "jpegnorm/jpegnorm.h"

namespace jpegnorm {

// One input of a run: a file by path, or bytes the caller holds.
struct RunInput {
    // Loaded from here unless `inMemory`; "-" is standard input.
    std::string path;
    InputBuffer::Loading loading = InputBuffer::Loading::Map;
    // The caller's bytes, lent to the tree: alive and unchanged until the
    // run returns.
    bool inMemory = false;
    std::span<const std::uint8_t> bytes;
    // How warnings name the input ("warning: <name>: ..."); none when empty.
    std::string name;
};

struct RunOptions {
    Options options;        // what normalising leaves out besides its own rules
    bool normalise = true;  // false: the tree as read (a description of the input)
    // The input's bytes as they are, not parsed (a copy of a file that cannot
    // be normalised, --copy-rejected); `normalise` is not looked at.
    bool copyAsIs = false;
};

// What became of one run: every driver reports from this alone.
struct RunOutcome {
    int status = kExitOk;  // the exit status: 0, 1 unreadable or changed, 2 rejected, 3 not written
    std::vector<Diagnostic> lines;  // everything the run said, in order, with its severity
    std::vector<Dropped> dropped;   // what normalising left out
    std::size_t thumbnailBytes = 0;
    std::size_t bytesIn = 0;
    bool haveBytesOut = false;
    std::size_t bytesOut = 0;  // written, or with a comparison the normalised size
    bool knowChanged = false;
    bool changed = false;  // the output's bytes differ from the input's
    bool leftAlone =
        false;  // the output would have been the input's bytes over itself: not rewritten
    Verification verification;  // with Options::verify
    // The input could not be normalised and was copied as it is instead
    // (`status` still says why it was not normalised).
    bool copied = false;
    // Not run: its output was up to date (--update).
    bool skipped = false;
    bool notChecked = false;    // with --find: a file that is no JPEG, not read
    bool found = false;         // with --find: the input carries a kind looked for
    // The file a replacement made, when it made one.
    bool haveFile = false;
    FileIdentity file;
    // In a batch in place: the input is another name of a file an earlier
    // item replaced, and now names that item's output too.
    bool sameFile = false;

    bool ok() const { return status == kExitOk; }
};

// The one run of an input, which every door of the tool goes through: load
// (or lend) the input, ask the sink to prepare, parse, normalise, write to
// the sink, check the output, make sure the input is still as it was read,
// commit. Nothing is printed: the lines are collected in the outcome for the
// driver to report. A failure at any step abandons what the sink made.
// Safe to run on several threads at once for different inputs and sinks.
RunOutcome runInput(const RunInput& input, Sink& sink, const RunOptions& options);

}  // namespace jpegnorm
