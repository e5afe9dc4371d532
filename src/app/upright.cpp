/*
 * Turns a normalised tree upright by going through bytes: the orientation yields a block turn, the
 * checks on further pictures, frame size and partial edges run first, then the metadata is changed
 * in the tree. The tree is written to memory, those bytes are transformed into `tree.turnedBytes`,
 * and the result is parsed and normalised into a new tree. Nodes taken from behind the image skip
 * that round trip and are appended to the new root. Only at the end does the new root replace the
 * old one.
 */
#include "app/upright.h"

#include <string>
#include <string_view>

#include "app/pipeline.h"
#include "io/diagnostics.h"
#include "io/input_buffer.h"
#include "io/output_stream.h"
#include "normalize/drop_report.h"
#include "normalize/orientation.h"
#include "transform/lossless_transform.h"

namespace jpegnorm {

namespace {

constexpr const char* kNotTurned = "not turned upright: ";

// The refusal of a side that moves and is not a whole number of MCUs.
void reportPartialEdges(const FrameGeometry& frame, const PartialEdges& edges) {
    // A side shorter than one MCU gets its own message, as trimming would leave nothing of it.
    // When both sides are too short, only the width is named.
    const unsigned mcuWidth = edges.mcuWidth, mcuHeight = edges.mcuHeight;
    if (edges.tooSmall) {
        const bool across = edges.across && frame.width < mcuWidth;
        report(Severity::Error,
               "%sits %s of %u is less than one %u-pixel block, which cannot move\n", kNotTurned,
               across ? "width" : "height", across ? frame.width : frame.height,
               across ? mcuWidth : mcuHeight);
        return;
    }
    // The second clause leans on the first: with 16x8 MCUs, 1001x701 gives "its width of 1001 is
    // not a whole number of 16-pixel blocks and its height of 701 not of 8-pixel blocks".
    std::string sides;
    if (edges.across) {
        sides = "its width of " + std::to_string(frame.width) + " is not a whole number of " +
                std::to_string(mcuWidth) + "-pixel blocks";
    }
    if (edges.down) {
        sides += sides.empty() ? "its height of " : " and its height of ";
        sides += std::to_string(frame.height);
        sides += edges.across ? " not of " : " is not a whole number of ";
        sides += std::to_string(mcuHeight);
        sides += "-pixel blocks";
    }
    report(Severity::Error, "%s%s; --trim drops the partial edge\n", kNotTurned, sides.c_str());
}

// `out` receives the stream's memory even when the write failed, so callers must check the
// returned fault before using it.
Fault writeIntoMemory(Node& root, std::vector<std::uint8_t>& out) {
    OutputStream stream;
    stream.openMemory(0);
    Fault written = writeTree(root, stream);
    out = stream.takeMemory();
    return written;
}

}  // namespace

bool turnUpright(NormalizedTree& tree, const Options& options) {
    Node& root = *tree.root;
    const BlockTurn turn = uprightTurn(storedOrientation(root));
    if (!turn.moves()) {
        return true;
    }
    const std::string_view further = furtherPicture(root);
    if (!further.empty()) {
        // A string_view need not end in a zero byte, so its length goes along as the precision.
        report(Severity::Error, "%sthe file carries %.*s, which would stand as they are\n",
               kNotTurned, static_cast<int>(further.size()), further.data());
        return false;
    }
    FrameGeometry frame;
    if (!frameGeometry(root, frame)) {
        report(Severity::Error, "%sits frame gives no size\n", kNotTurned);
        return false;
    }
    const PartialEdges edges =
        partialEdges(turn, frame.width, frame.height, frame.maxH, frame.maxV);
    if (edges.tooSmall || (edges.any() && !options.trim)) {
        reportPartialEdges(frame, edges);
        return false;
    }
    // The kept sizes go in, not the frame's, so that the metadata matches the picture after
    // trimming.
    const PictureTurn metadataTurn{turn.transpose, turn.mirrorColumns, turn.mirrorRows,
                                   edges.keptWidth, edges.keptHeight};
    DropRecorder drops(root);
    turnMetadata(root, metadataTurn, &drops);
    // Detached before the write below, so the transform gets the image without them.
    Node::Children behind = takeAfterImage(root);

    std::vector<std::uint8_t> upright;
    if (writeIntoMemory(root, upright).failed()) {
        report(Severity::Error, "%sits metadata cannot be written\n", kNotTurned);
        return false;
    }
    if (Fault fault =
            transformPicture(upright, turn, options.trim, frame.progressive, tree.turnedBytes)) {
        report(Severity::Error, "%s%s\n", kNotTurned, fault.message().c_str());
        return false;
    }
    InputBuffer turnedInput;
    // The bytes belong to `tree`, not to a local, and so outlive this function together with the
    // new root.
    turnedInput.lend(tree.turnedBytes.data(), tree.turnedBytes.size());
    std::unique_ptr<Node> turned = parseInput(turnedInput);
    if (!turned) {
        return false;
    }
    // libjpeg-turbo writes its own JFIF segment and one segment per table:
    // normalised again, the output is what a second run leaves as it is.
    NormalizeFlags flags;
    flags.pictureTurns = true;
    (void)normalize(*turned, options, flags);
    for (std::unique_ptr<Node>& node : behind) {
        turned->addChild(std::move(node));
    }
    // Collected before `tree.root` is replaced, because `drops` was built on the old root.
    for (DroppedKind& kind : drops.take().dropped) {
        tree.dropped.push_back(publicDropped(std::move(kind)));
    }
    tree.root = std::move(turned);
    tree.turn = turn;
    tree.trimmed = edges.any();
    return true;
}

}  // namespace jpegnorm
