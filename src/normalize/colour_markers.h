#pragma once

#include "tree/node.h"

namespace jpegnorm {

// T.81 leaves the colour space of the components to the application markers:
// a JFIF APP0 (JFIF 1.02) says YCbCr, an Adobe APP14 (Adobe TN 5116) gives a
// transform flag (0: RGB or CMYK, 1: YCbCr, 2: YCCK), and without either,
// decoders guess from the component identifiers (libjpeg: 'R','G','B' means
// RGB, 1,2,3 YCbCr). These markers are metadata only when no decoder's choice
// depends on them.

bool isJfifSegment(const Node& node);
bool isAdobeSegment(const Node& node);

// True when the colour space a decoder gives the frame among the children of
// `root` depends on its JFIF APP0 and Adobe APP14 segments, so that they must
// be kept: a three-component frame with an Adobe transform other than 1 or
// with identifiers other than 1, 2, 3; a four-component frame with an Adobe
// segment; or a frame that cannot be read. False when there are no such
// segments.
bool colourDependsOnMarkers(Node& root);

}  // namespace jpegnorm
