#pragma once

#include "jpeg/frame_fields.h"
#include "tree/node.h"

namespace jpegnorm {

// The first frame among the children of `root`: the parsed SOF0 frame header,
// or the body of a frame segment of another process (SOF1 to SOF15) kept as
// bytes. A plain FF C0 segment is a second SOF0 and is not the image's frame.
// Returns false when there is none or its fields do not read (cut short, or
// more components than the fields hold).
bool firstFrame(Node& root, FrameFields& frame);

}  // namespace jpegnorm
