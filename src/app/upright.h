#pragma once

#include "app/library_run.h"
#include "normalize/normalize.h"

namespace jpegnorm {

// Turns the picture of the normalised `tree` upright as its Orientation says
// (Options::autoRotate), on its DCT coefficients: its metadata made to say so
// (normalize/orientation.h), the picture turned by libjpeg-turbo, the result
// parsed and normalised with `options` again (without its thumbnail), so
// that it is the normalised form of itself, and what lay behind the image put
// back behind it. Does nothing for an Orientation of 1 or none. Refuses,
// reporting one line, a file that carries another picture, a frame without a
// size, and a side that moves but is not a whole number of MCUs unless
// `options.trim`. False when refused (`tree.root` then still holds the tree as
// normalised).
bool turnUpright(NormalizedTree& tree, const Options& options);

}  // namespace jpegnorm
