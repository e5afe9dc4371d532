#include "app/run.h"

#include <memory>
#include <new>
#include <optional>

#include "app/library_run.h"
#include "app/pipeline.h"

namespace jpegnorm {

namespace {

constexpr const char* kStandardInput = "/dev/stdin";

// A fault's own line, when it has one, among the lines of the run.
void say(const Fault& fault) {
    if (!fault.message().empty()) {
        report(Severity::Error, "%s\n", fault.message().c_str());
    }
}

Fault load(const RunInput& from, InputBuffer& input) {
    if (from.inMemory) {
        // The tree is gone before the run returns, so it may hold the
        // caller's bytes (the scan data) instead of copies.
        input.lend(from.bytes.data(), from.bytes.size());
        return Fault::none();
    }
    const char* path = from.path == "-" ? kStandardInput : from.path.c_str();
    const Fault loaded = input.loadFile(path, from.loading);
    if (loaded) {
        return Fault(loaded.status(), "cannot open input: " + loaded.message());
    }
    return Fault::none();
}

// The place for checks of the output that was made, before the sink makes
// it the destination's: a failing check abandons it.
Fault checkOutput(Sink&, const InputBuffer&, const RunOptions&) {
    return Fault::none();
}

// Everything but the collecting of lines.
int run(const RunInput& from, Sink& sink, const RunOptions& options, RunOutcome& outcome) {
    if (Fault refused = sink.prepare()) {
        say(refused);
        return refused.status();
    }
    InputBuffer input;
    if (Fault unread = load(from, input)) {
        say(unread);
        return unread.status();
    }
    outcome.bytesIn = static_cast<std::size_t>(input.bufferSize);
    std::unique_ptr<Node> root;
    if (options.normalise) {
        root = normalizedTree(input, options.options, outcome.dropped, outcome.thumbnailBytes);
    } else {
        root = buildTree(input, false);
    }
    // An input that changed under the run fails as one that could not be
    // read whole, whatever the run made of it.
    if (!root) {
        return input.stillAsLoaded() ? kExitRejected : kExitUsage;
    }
    Fault fault = sink.write(*root, input);
    if (!fault) {
        fault = checkOutput(sink, input, options);
    }
    if (!fault && !input.stillAsLoaded()) {
        fault = Fault(kExitUsage, "input changed while it was read; nothing was replaced");
    }
    if (!fault) {
        fault = sink.commit();
    }
    const Sink::Made& made = sink.made();
    if (fault) {
        sink.abandon();
        say(fault);
        return fault.status();
    }
    outcome.haveBytesOut = made.haveSize;
    outcome.bytesOut = made.size;
    outcome.knowChanged = made.knowSame;
    outcome.changed = made.knowSame && !made.same;
    outcome.leftAlone = made.leftAlone;
    return kExitOk;
}

}  // namespace

RunOutcome runInput(const RunInput& from, Sink& sink, const RunOptions& options) {
    RunOutcome outcome;
    DiagnosticsCapture capture;
    std::optional<DiagnosticsSubject> subject;
    if (!from.name.empty()) {
        subject.emplace(from.name);
    }
    // Memory runs out in allocations the core cannot avoid (a node, a
    // vector's growth): the run fails as one whose input cannot be held,
    // instead of ending the process.
    try {
        outcome.status = run(from, sink, options, outcome);
    } catch (const std::bad_alloc&) {
        sink.abandon();
        report(Severity::Error, "out of memory\n");
        outcome.status = kExitUsage;
        outcome.haveBytesOut = false;
    }
    outcome.lines = capture.take();
    return outcome;
}

}  // namespace jpegnorm
