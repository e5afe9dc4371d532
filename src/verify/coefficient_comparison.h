#pragma once

#include <cstdint>
#include <span>

#include "verify/picture_comparison.h"

namespace jpegnorm {

// One of the eight lossless turns of a DCT picture, as what happens to it in
// order: transposed (rows become columns), then its columns mirrored (left
// and right change places), then its rows mirrored (top and bottom). On the
// coefficients of an 8x8 block (T.81 A.3.3: Svu, v the vertical and u the
// horizontal frequency) a transposition swaps u and v, and a mirror negates
// the odd frequencies along it, since cos((2(7-x)+1)u pi/16) is
// (-1)^u cos((2x+1)u pi/16).
struct BlockTurn {
    bool transpose = false;
    bool mirrorColumns = false;
    bool mirrorRows = false;

    bool moves() const { return transpose || mirrorColumns || mirrorRows; }
};

// Whether this build reads DCT coefficients (libjpeg's jpeg_read_coefficients);
// without it every comparison below is not verifiable.
bool coefficientReaderAvailable();

// Proves that the primary image of `after` is the primary image of `before`
// turned by `turn` without decoding either: the same colour space, precision
// and components, each component's sampling factors swapped when the turn
// transposes, its quantisation table the same (transposed with the blocks),
// and every block of `after` the block of `before` that the turn brings to
// its place, coefficient by coefficient, with the signs the mirrors give.
// With `trimmed`, `after` may lack the partial MCU row or column at an edge
// of `before` that a mirror moves (a block there cannot be moved whole);
// nothing else may be missing. The difference names the component and the
// block row and column in `after` ("DCT coefficients"), or what else
// differs ("size", "sampling", "components", "colour space", "quantisation
// table").
PictureComparison compareTurnedCoefficients(std::span<const std::uint8_t> before,
                                            std::span<const std::uint8_t> after, BlockTurn turn,
                                            bool trimmed);

}  // namespace jpegnorm
