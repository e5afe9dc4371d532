// The library calls: one input in memory through the one run, its own tree
// and output, every line it reports collected on the calling thread.
// Nothing is shared between calls, so calls on different buffers may run at
// once.
#include <memory>
#include <vector>

#include "app/library_run.h"
#include "app/run.h"
#include "app/sink.h"
#include "jpegnorm/jpegnorm.h"
#include "transform/lossless_transform.h"
#include "verify/row_decoder.h"

namespace jpegnorm {

namespace {

// Room beyond the input's size for an output that grows (MakerNote padding,
// fill of odd counts): most outputs are smaller than their input.
constexpr std::size_t kOutputSlack = 64 * 1024;

RunOutcome runBytes(std::span<const std::uint8_t> bytes, Sink& sink, const Options& options,
                    bool normalise = true) {
    RunInput input;
    input.inMemory = true;
    input.bytes = bytes;
    RunOptions run;
    run.options = options;
    run.normalise = normalise;
    return runInput(input, sink, run);
}

}  // namespace

const char* version() {
    return JPEGNORM_VERSION;
}

bool verifyAvailable() {
    return rowDecoderAvailable();
}

bool autoRotateAvailable() {
    return losslessTransformAvailable();
}

std::size_t outputRoom(std::size_t inputSize) {
    return inputSize + kOutputSlack;
}

Result normalize(std::span<const std::uint8_t> input, const Options& options) {
    Result result;
    const std::unique_ptr<Sink> sink = makeMemorySink(result.output, outputRoom(input.size()));
    RunOutcome outcome = runBytes(input, *sink, options);
    result.status = runStatus(outcome.status);
    result.messages = toMessages(std::move(outcome.lines));
    result.dropped = std::move(outcome.dropped);
    result.thumbnailBytes = outcome.thumbnailBytes;
    result.verification = std::move(outcome.verification);
    result.bytesIn = input.size();
    result.bytesOut = result.output.size();
    return result;
}

IntoResult normalizeInto(std::span<const std::uint8_t> input, std::span<std::uint8_t> out,
                         const Options& options) {
    IntoResult result;
    FixedMemorySink sink(out);
    RunOutcome outcome = runBytes(input, sink, options);
    result.status = runStatus(outcome.status);
    result.tooSmall = sink.overflowed();
    if (result.tooSmall) {
        result.status = Status::Ok;
    }
    result.size = outcome.ok() ? outcome.bytesOut : 0;
    result.messages = toMessages(std::move(outcome.lines));
    result.dropped = std::move(outcome.dropped);
    result.thumbnailBytes = outcome.thumbnailBytes;
    result.verification = std::move(outcome.verification);
    return result;
}

CheckResult checkNormalized(std::span<const std::uint8_t> input, const Options& options) {
    CheckResult result;
    const std::unique_ptr<Sink> sink = makeComparisonSink();
    RunOutcome outcome = runBytes(input, *sink, options);
    result.status = runStatus(outcome.status);
    result.normalized = outcome.ok() && !outcome.changed;
    result.messages = toMessages(std::move(outcome.lines));
    return result;
}

}  // namespace jpegnorm
