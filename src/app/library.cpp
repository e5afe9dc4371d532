// The library calls: one input in memory, its own tree and output, every
// line it reports collected on the calling thread. Nothing is shared between
// calls, so calls on different buffers may run at once.
#include <memory>
#include <vector>

#include "app/library_run.h"
#include "io/diagnostics.h"
#include "io/input_buffer.h"
#include "jpegnorm/jpegnorm.h"
#include "verify/decoded_picture.h"

namespace jpegnorm {

namespace {

// Room beyond the input's size for an output that grows (MakerNote padding,
// fill of odd counts): most outputs are smaller than their input.
constexpr std::size_t kOutputSlack = 64 * 1024;

}  // namespace

const char* version() {
    return JPEGNORM_VERSION;
}

bool verifyAvailable() {
    return pictureDecoderAvailable();
}

Result normalize(std::span<const std::uint8_t> input, const Options& options) {
    Result result;
    DiagnosticsCapture capture;
    InputBuffer buffer;
    // The tree is gone before this call returns, so it may hold the caller's
    // bytes (the scan data) instead of copies.
    buffer.lend(input.data(), input.size());
    std::unique_ptr<Node> root =
        normalizedTree(buffer, options, result.dropped, result.thumbnailBytes);
    if (!root) {
        result.status = Status::Rejected;
    } else if (!writeTreeToMemory(*root, result.output, input.size() + kOutputSlack)) {
        result.status = Status::NotWritten;
        result.output.clear();
    }
    result.messages = toMessages(capture.take());
    return result;
}

CheckResult checkNormalized(std::span<const std::uint8_t> input, const Options& options) {
    CheckResult result;
    DiagnosticsCapture capture;
    InputBuffer buffer;
    buffer.lend(input.data(), input.size());
    std::vector<Dropped> dropped;
    std::size_t thumbnailBytes = 0;
    std::unique_ptr<Node> root = normalizedTree(buffer, options, dropped, thumbnailBytes);
    if (!root) {
        result.status = Status::Rejected;
    } else if (const TreeComparison compared = compareWithInput(*root, buffer); !compared.written) {
        result.status = Status::NotWritten;
    } else {
        result.normalized = compared.same;
    }
    result.messages = toMessages(capture.take());
    return result;
}

}  // namespace jpegnorm
