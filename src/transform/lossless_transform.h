#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "io/fault.h"
#include "verify/coefficient_comparison.h"

namespace jpegnorm {

// The turn that shows a picture stored with Exif Orientation `orientation`
// upright (Exif 2.32 4.6.4 Orientation: where the stored picture's row 0 and
// column 0 stand in the picture as seen): 2 mirrored across, 3 turned half
// way, 4 mirrored down, 5 transposed, 6 turned a quarter clockwise, 7
// transposed across the other diagonal, 8 turned a quarter anticlockwise.
// No movement for 1 and for values Exif does not define.
BlockTurn uprightTurn(std::uint16_t orientation);

// The sides of a picture that a turn brings to another edge and that are
// not a whole number of MCUs (T.81 A.2: an MCU of Hmax x Vmax blocks):
// their partial MCU cannot move whole, so the turn is lossless only
// without them.
struct PartialEdges {
    bool across = false;  // the width, which the turn moves, is not a whole number of MCUs
    bool down = false;    // the height likewise
    // A side that moves is shorter than one MCU: nothing would be left after trimming.
    bool tooSmall = false;
    std::uint32_t mcuWidth = 8;
    std::uint32_t mcuHeight = 8;
    // The sides a trimmed turn keeps: the whole MCUs of a partial side.
    std::uint32_t keptWidth = 0;
    std::uint32_t keptHeight = 0;

    bool any() const { return across || down; }
};
PartialEdges partialEdges(BlockTurn turn, std::uint32_t width, std::uint32_t height,
                          std::uint8_t maxH, std::uint8_t maxV);

// Whether this build can turn pictures (libjpeg-turbo's TurboJPEG).
bool losslessTransformAvailable();

// Turns the primary image of `jpeg` (a whole file) by `turn` on its DCT
// coefficients with libjpeg-turbo, leaving out the partial MCUs of the edges
// that move when `trim` (refused otherwise), coded progressively again when
// `progressive` (libjpeg-turbo's own progression, with tables made for the
// data; otherwise sequential with the standard tables, T.81 K.3). The
// application segments and comments before the frame come along; the tables
// are written afresh.
// Fails with Status::Rejected and the transformer's reason.
Fault transformPicture(std::span<const std::uint8_t> jpeg, BlockTurn turn, bool trim,
                       bool progressive, std::vector<std::uint8_t>& out);

}  // namespace jpegnorm
