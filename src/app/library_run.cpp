#include "app/library_run.h"

#include <algorithm>
#include <cstring>

#include "app/pipeline.h"
#include "io/input_buffer.h"
#include "io/output_stream.h"
#include "normalize/normalize.h"

namespace jpegnorm {

namespace {

Message::Kind kindOf(Severity severity) {
    switch (severity) {
        case Severity::Error:
            return Message::Kind::Error;
        case Severity::Warning:
            return Message::Kind::Warning;
        case Severity::Info:
            break;
    }
    return Message::Kind::Info;
}

}  // namespace

std::unique_ptr<Node> normalizedTree(InputBuffer& input, const Options& options,
                                     std::vector<Dropped>& dropped, std::size_t& thumbnailBytes) {
    std::unique_ptr<Node> root = parseInput(input);
    if (!root) {
        return nullptr;
    }
    NormalizeOptions normalizeOptions;
    normalizeOptions.keepXmp = options.keepXmp;
    normalizeOptions.keepIptc = options.keepIptc;
    normalizeOptions.keepComments = options.keepComment;
    normalizeOptions.keepThumbnail = options.keepThumbnail;
    normalizeOptions.keepApplicationSegments = options.keepApp;
    normalizeOptions.dropGps = options.dropGps;
    // Serial numbers are in the MakerNote too, in forms only its maker knows.
    normalizeOptions.dropMakerNote = options.dropMakerNote || options.dropSerial;
    normalizeOptions.dropSerialNumbers = options.dropSerial;
    NormalizeReport report = normalize(*root, normalizeOptions);
    root->assignDepths();
    dropped.clear();
    dropped.reserve(report.dropped.size());
    for (DroppedKind& kind : report.dropped) {
        dropped.push_back({std::move(kind.kind), kind.count, kind.bytes});
    }
    thumbnailBytes = report.thumbnailBytes;
    return root;
}

bool writeTreeToMemory(Node& root, std::vector<std::uint8_t>& out, std::size_t expected) {
    OutputStream stream;
    stream.openMemory(expected);
    const bool written = root.write(stream);
    const bool closed = stream.close();
    out = stream.takeMemory();
    return written && closed;
}

TreeComparison compareWithInput(Node& root, const InputBuffer& input) {
    TreeComparison result;
    const auto inputSize = static_cast<std::size_t>(std::max<std::int64_t>(input.bufferSize, 0));
    OutputStream stream;
    stream.openComparing(input.buffer, inputSize);
    const bool written = root.write(stream);
    const bool closed = stream.close();
    result.written = written && closed;
    result.size = static_cast<std::size_t>(stream.size());
    if (!result.written || stream.comparison() != OutputStream::Comparison::Unknown) {
        result.same = result.written && stream.comparison() == OutputStream::Comparison::Same;
        return result;
    }
    std::vector<std::uint8_t> output;
    if (!writeTreeToMemory(root, output, inputSize)) {
        result.written = false;
        return result;
    }
    result.size = output.size();
    result.same = output.size() == inputSize &&
                  (output.empty() || std::memcmp(input.buffer, output.data(), inputSize) == 0);
    return result;
}

std::vector<Message> toMessages(std::vector<Diagnostic> lines) {
    std::vector<Message> messages;
    messages.reserve(lines.size());
    for (Diagnostic& line : lines) {
        messages.push_back({kindOf(line.severity), std::move(line.text)});
    }
    return messages;
}

}  // namespace jpegnorm
