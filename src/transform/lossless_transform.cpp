#include "transform/lossless_transform.h"

#include <memory>
#include <string>

#if JPEGNORM_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace jpegnorm {

namespace {

// Exif 2.32 4.6.4, Orientation values.
constexpr std::uint16_t kMirroredAcross = 2;
constexpr std::uint16_t kHalfTurn = 3;
constexpr std::uint16_t kMirroredDown = 4;
constexpr std::uint16_t kTransposed = 5;
constexpr std::uint16_t kQuarterAnticlockwise = 6;  // shown upright by a quarter turn clockwise
constexpr std::uint16_t kTransverse = 7;
constexpr std::uint16_t kQuarterClockwise = 8;  // shown upright by a quarter turn anticlockwise

constexpr std::uint32_t kBlockSide = 8;

}  // namespace

BlockTurn uprightTurn(std::uint16_t orientation) {
    switch (orientation) {
        case kMirroredAcross:
            return {false, true, false};
        case kHalfTurn:
            return {false, true, true};
        case kMirroredDown:
            return {false, false, true};
        case kTransposed:
            return {true, false, false};
        case kQuarterAnticlockwise:
            return {true, true, false};
        case kTransverse:
            return {true, true, true};
        case kQuarterClockwise:
            return {true, false, true};
        default:
            break;
    }
    return {};
}

PartialEdges partialEdges(BlockTurn turn, std::uint32_t width, std::uint32_t height,
                          std::uint8_t maxH, std::uint8_t maxV) {
    // A mirror of the output's columns moves the input's columns, or its
    // rows when the turn transposes first.
    const bool acrossMoves = turn.transpose ? turn.mirrorRows : turn.mirrorColumns;
    const bool downMoves = turn.transpose ? turn.mirrorColumns : turn.mirrorRows;
    const std::uint32_t mcuWidth = kBlockSide * (maxH == 0 ? 1u : maxH);
    const std::uint32_t mcuHeight = kBlockSide * (maxV == 0 ? 1u : maxV);
    PartialEdges edges;
    edges.across = acrossMoves && width % mcuWidth != 0;
    edges.down = downMoves && height % mcuHeight != 0;
    edges.tooSmall = (edges.across && width < mcuWidth) || (edges.down && height < mcuHeight);
    edges.mcuWidth = mcuWidth;
    edges.mcuHeight = mcuHeight;
    edges.keptWidth = edges.across ? width / mcuWidth * mcuWidth : width;
    edges.keptHeight = edges.down ? height / mcuHeight * mcuHeight : height;
    return edges;
}

#if JPEGNORM_HAVE_TURBOJPEG

namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct BufferFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

int operationOf(BlockTurn turn) {
    if (!turn.transpose) {
        if (turn.mirrorColumns && turn.mirrorRows) {
            return TJXOP_ROT180;
        }
        return turn.mirrorColumns ? TJXOP_HFLIP : turn.mirrorRows ? TJXOP_VFLIP : TJXOP_NONE;
    }
    if (turn.mirrorColumns && turn.mirrorRows) {
        return TJXOP_TRANSVERSE;
    }
    return turn.mirrorColumns ? TJXOP_ROT90 : turn.mirrorRows ? TJXOP_ROT270 : TJXOP_TRANSPOSE;
}

}  // namespace

bool losslessTransformAvailable() {
    return true;
}

Fault transformPicture(std::span<const std::uint8_t> jpeg, BlockTurn turn, bool trim,
                       bool progressive, std::vector<std::uint8_t>& out) {
    Handle handle(tjInitTransform());
    if (!handle) {
        return Fault(Status::Rejected, "the transformer cannot start");
    }
    tjtransform transform{};
    transform.op = operationOf(turn);
    // PERFECT refuses a partial MCU at an edge that moves, before TRIM would
    // drop it; TRIM leaves a side shorter than one MCU as it is, which
    // partialEdges lets the caller refuse.
    transform.options =
        (trim ? TJXOPT_TRIM : TJXOPT_PERFECT) | (progressive ? TJXOPT_PROGRESSIVE : 0);
    unsigned char* turned = nullptr;
    unsigned long turnedSize = 0;
    // Every marker before the frame is copied (TurboJPEG's default): the
    // caller's metadata, already chosen, travels with the picture.
    const int status =
        tjTransform(handle.get(), jpeg.data(), jpeg.size(), 1, &turned, &turnedSize, &transform, 0);
    std::unique_ptr<unsigned char, BufferFree> owned(turned);
    if (status != 0 && tjGetErrorCode(handle.get()) != TJERR_WARNING) {
        return Fault(Status::Rejected,
                     std::string("cannot turn the picture: ") + tjGetErrorStr2(handle.get()));
    }
    if (turned == nullptr) {
        return Fault(Status::Rejected, "cannot turn the picture");
    }
    out.assign(turned, turned + turnedSize);
    return Fault::none();
}

#else

bool losslessTransformAvailable() {
    return false;
}

Fault transformPicture(std::span<const std::uint8_t>, BlockTurn, bool, bool,
                       std::vector<std::uint8_t>&) {
    return Fault(Status::Rejected,
                 "cannot turn the picture: this jpegnorm was built without libjpeg-turbo's "
                 "TurboJPEG");
}

#endif

}  // namespace jpegnorm
