#include "app/library_run.h"

#include "app/pipeline.h"
#include "io/input_buffer.h"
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

NormalizedTree normalizedTree(InputBuffer& input, const Options& options) {
    NormalizedTree tree;
    tree.root = parseInput(input);
    if (!tree.root) {
        return tree;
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
    NormalizeReport report = normalize(*tree.root, normalizeOptions);
    tree.root->assignDepths();
    tree.dropped.reserve(report.dropped.size());
    for (DroppedKind& kind : report.dropped) {
        tree.dropped.push_back({std::move(kind.kind), kind.count, kind.bytes, std::move(kind.name),
                                std::move(kind.keptBy)});
    }
    tree.thumbnailBytes = report.thumbnailBytes;
    return tree;
}

std::vector<Message> toMessages(std::vector<Diagnostic> lines) {
    std::vector<Message> messages;
    messages.reserve(lines.size());
    for (Diagnostic& line : lines) {
        messages.push_back({kindOf(line.severity), std::move(line.text), std::move(line.reason)});
    }
    return messages;
}

}  // namespace jpegnorm
