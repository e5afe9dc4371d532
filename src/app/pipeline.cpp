/*
 * Reads JPEG input into a node tree and writes such a tree back out. Parsing goes through
 * parsedInput, which hands back the scanner's fault silently; parseInput reports that fault and
 * returns null, and buildTree passes the null on. Both forms of writeTree end in the one that
 * takes a stream.
 */
#include "app/pipeline.h"

#include "app/fault_lines.h"
#include "exif/exif_segment.h"
#include "io/input_buffer.h"
#include "io/output_stream.h"
#include "jpeg/markers.h"
#include "jpeg/scanner.h"
#include "normalize/normalize.h"

namespace jpegnorm {

Expected<std::unique_ptr<Node>> parsedInput(InputBuffer& input, NodeBudget& budget) {
    // The reader table is indexed by distance from APP0, so APP1 takes slot 1.
    ScanSetup setup{.budget = budget};
    // Exif 2.32 4.5.4: Exif data travels in APP1. Other application segments
    // are kept as their bodies.
    setup.appReaders[kCodeApp1 - kCodeApp0] = parseApp1Segment;
    ByteCursor cursor = input.cursor();
    return parseJpeg(cursor, setup);
}

std::unique_ptr<Node> parseInput(InputBuffer& input, NodeBudget& budget) {
    Expected<std::unique_ptr<Node>> root = parsedInput(input, budget);
    if (!root.ok()) {
        sayParseFault(root.fault());
        return nullptr;
    }
    return std::move(*root);
}

std::unique_ptr<Node> parseInput(InputBuffer& input) {
    // A fresh budget for each call, so one parse takes nothing from the next.
    NodeBudget budget;
    return parseInput(input, budget);
}

std::unique_ptr<Node> buildTree(InputBuffer& input, bool normalise) {
    std::unique_ptr<Node> root = parseInput(input);
    if (!root) {
        return nullptr;
    }
    if (normalise) {
        normalize(*root);
    }
    return root;
}

Fault writeTree(Node& root, OutputStream& stream) {
    const bool written = root.write(stream);
    // Closed even after a failed write: joining the two calls with `&&` would skip the close.
    const bool closed = stream.close();
    if (written && closed) {
        return Fault::none();
    }
    if (Fault failure = stream.failure()) {
        return failure;
    }
    return Fault::reported(Status::NotWritten);
}

bool writeTree(Node& root, std::FILE* file) {
    OutputStream stream;
    if (!stream.adopt(file)) {
        return false;
    }
    return !writeTree(root, stream).failed();
}

}  // namespace jpegnorm
