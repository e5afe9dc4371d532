#include "app/run.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

#include "app/fault_lines.h"
#include "app/library_run.h"
#include "app/output_verification.h"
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
        sayLoadCode(loaded);
        return Fault(loaded.status(), "cannot open input: " + loaded.message());
    }
    return Fault::none();
}

// Writes the tree to the sink. With Options::verify the output's pictures
// are compared with the input's before any sink shows it: a sink that holds
// the output until it is committed writes it first and it is proved as
// written; for any other the output is made in memory and proved, and the
// sink is given those bytes only once they are: no sink sees an output that
// fails, not even a descriptor that takes the bytes as they come.
Fault writeOutput(Node& root, const InputBuffer& input, Sink& sink, const RunOptions& options,
                  const TurnedPicture& turned, Verification& verification) {
    if (!options.options.verify || !options.normalise || options.copyAsIs) {
        return sink.write(root, input);
    }
    const std::span<const std::uint8_t> inputBytes(input.data(), input.size());
    ProvedOutput bytes;
    bool written = false;
    // A file replaced whole is proved as written, read back before it is
    // moved into place: no copy in memory, and what is proved is what the
    // path will hold.
    if (sink.holdsUntilCommit()) {
        if (Fault fault = sink.write(root, input)) {
            return fault;
        }
        return verifyWrittenOutput(sink.writtenPath(), root, inputBytes,
                                   options.options.verifyProof, verification, turned);
    }
    if (Fault fault = makeVerifiedOutput(root, inputBytes, options.options.verifyProof, bytes,
                                         written, verification, turned)) {
        return fault;
    }
    if (!written) {
        return sink.write(root, input);  // fails as any tree that cannot be written
    }
    return sink.write(*treeOfBytes(bytes.bytes()), input);
}

// Everything but the collecting of lines: the failure that ended the run,
// said among its lines, or nothing.
Fault run(const RunInput& from, Sink& sink, const RunOptions& options, RunOutcome& outcome) {
    if (Fault refused = sink.prepare()) {
        say(refused);
        return refused;
    }
    InputBuffer input;
    if (Fault unread = load(from, input)) {
        say(unread);
        return unread;
    }
    outcome.bytesIn = input.size();
    // Alive to the end of the run: a turned picture's tree shares its bytes.
    NormalizedTree tree;
    std::unique_ptr<Node>& root = tree.root;
    TurnedPicture turned;
    if (options.copyAsIs) {
        root = treeOfBytes(std::span<const std::uint8_t>(input.data(), outcome.bytesIn));
    } else if (options.normalise) {
        tree = normalizedTree(input, options.options);
        outcome.dropped = std::move(tree.dropped);
        outcome.thumbnailBytes = tree.thumbnailBytes;
        turned = {tree.turn, tree.trimmed};
        if (!outcome.dropped.empty()) {
            sink.expectChange();
        }
    } else {
        root = buildTree(input, false);
    }
    // An input that changed under the run fails as one that could not be
    // read whole, whatever the run made of it.
    if (!root) {
        const Fault changed = input.changedSinceLoad();
        sayLoadCode(changed);
        return Fault::reported(changed ? kInputChanged : Status::Rejected);
    }
    Fault fault = writeOutput(*root, input, sink, options, turned, outcome.verification);
    if (!fault.failed()) {
        if (const Fault changed = input.changedSinceLoad()) {
            sayLoadCode(changed);
            fault = Sink::inputChanged();
        }
    }
    if (!fault.failed()) {
        fault = sink.commit();
    }
    const Sink::Made& made = sink.made();
    if (fault) {
        sink.abandon();
        say(fault);
        return fault;
    }
    outcome.haveBytesOut = made.haveSize;
    outcome.bytesOut = made.size;
    outcome.knowChanged = made.knowSame;
    outcome.changed = made.knowSame && !made.same;
    outcome.leftAlone = made.leftAlone;
    outcome.haveFile = made.haveFile;
    outcome.file = made.file;
    return Fault::none();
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
        outcome.status = exitStatus(run(from, sink, options, outcome).status());
    } catch (const std::bad_alloc&) {
        sink.abandon();
        report(Severity::Error, "out of memory\n");
        outcome.status = exitStatus(kOutOfMemory);
        outcome.haveBytesOut = false;
    }
    outcome.lines = capture.take();
    return outcome;
}

}  // namespace jpegnorm
