/*
 * Turns a loaded input into the tree a run goes on with, and converts what the run reported into
 * the library's public types. normalizedTree parses, normalises and then turns the picture if its
 * stored orientation calls for it. A failure at any of these steps comes back as a null root, so
 * callers test that before using the other fields. The conversion helpers move strings out of the
 * internal records, which are spent afterwards.
 */
#include "app/library_run.h"

#include <string>
#include <utility>

#include "app/pipeline.h"
#include "app/upright.h"
#include "io/input_buffer.h"
#include "normalize/normalize.h"
#include "normalize/orientation.h"
#include "transform/lossless_transform.h"

namespace jpegnorm {

namespace {

// The --drop kinds of `options` as the command names them.
std::string droppedKindsOf(const Options& options) {
    if (options.dropAll) {
        return "all";
    }
    // Reached only without dropAll. All three kinds together give "private"; GPS and owner alone
    // fall through to the loop and give "gps,owner".
    if (options.dropGps && options.dropSerial && options.dropOwner) {
        return "private";
    }
    std::string kinds;
    for (const auto& [chosen, name] : {std::pair{options.dropGps, "gps"},
                                       std::pair{options.dropSerial, "serial"},
                                       std::pair{options.dropOwner, "owner"}}) {
        if (chosen) {
            kinds += kinds.empty() ? "" : ",";
            kinds += name;
        }
    }
    return kinds;
}

Message::Kind kindOf(Severity severity) {
    switch (severity) {
        case Severity::Error:
            return Message::Kind::Error;
        case Severity::Warning:
            return Message::Kind::Warning;
        // Info shares the return after the switch, which also covers a value outside the
        // enumeration.
        case Severity::Info:
            break;
    }
    return Message::Kind::Info;
}

}  // namespace

Dropped publicDropped(DroppedKind&& kind) {
    // Positional: the order here must follow the order of Dropped's fields.
    return {std::move(kind.kind), kind.count,         kind.bytes,
            std::move(kind.name), std::move(kind.keptBy), kind.image,
            std::move(kind.block), kind.chosen};
}

NormalizedTree normalizedTree(InputBuffer& input, const Options& options) {
    NormalizedTree tree;
    tree.root = parseInput(input);
    if (!tree.root) {
        return tree;
    }
    NormalizeFlags flags;
    // A thumbnail would still show the picture as it was stored.
    flags.pictureTurns = options.autoRotate && uprightTurn(storedOrientation(*tree.root)).moves();
    // The turn was decided above, from the orientation as stored, because normalize may edit the
    // tree that holds it.
    NormalizeReport report = normalize(*tree.root, options, flags);
    // Published with the datum it was asked to remove, the file would leak:
    // it is refused instead.
    if (!report.refusal.empty()) {
        // Qualified because the local `report` hides the function of that name.
        jpegnorm::report(Severity::Error, "%s\n", report.refusal.c_str());
        tree.root.reset();
        return tree;
    }
    if (report.creatorRemoved) {
        warn("the creator's name went with the owner's data (--keep rights keeps it)");
    }
    for (const std::string& segment : report.keptSegmentsTaken) {
        warn("%s went: no rule reads it, so --keep app cannot keep it under --drop %s",
             segment.c_str(), droppedKindsOf(options).c_str());
    }
    tree.dropped.reserve(report.dropped.size());
    for (DroppedKind& kind : report.dropped) {
        tree.dropped.push_back(publicDropped(std::move(kind)));
    }
    tree.thumbnailBytes = report.thumbnailBytes;
    // When no turn is due, `&&` stops before turnUpright and the tree goes back as normalised.
    if (flags.pictureTurns && !turnUpright(tree, options)) {
        // Refused: nothing was left out of anything.
        tree.root.reset();
        tree.dropped.clear();
        tree.thumbnailBytes = 0;
        return tree;
    }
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
