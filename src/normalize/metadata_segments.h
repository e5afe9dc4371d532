#pragma once

#include "tree/node.h"

namespace jpegnorm {

// Application segments that describe the picture, which normalising drops
// unless the caller chooses to keep their kind.

// XMP Specification Part 3, 1.1.3: APP1 "http://ns.adobe.com/xap/1.0/\0",
// then the XMP packet.
bool isXmpSegment(const Node& node);

// XMP Specification Part 3, 1.1.3.1: APP1 "http://ns.adobe.com/xmp/extension/\0",
// then a portion of the extended XMP the main packet names by its GUID.
bool isExtendedXmpSegment(const Node& node);

}  // namespace jpegnorm
