#pragma once

#include <cstdint>

#include "tree/node.h"

namespace jpegnorm {

// Application segments that belong to the picture rather than describe it:
// a viewer needs them to show the image as it was taken, or to find the
// further images of the file. Normalising keeps them wherever they stand.

// ICC.1:2022 B.4: APP2 "ICC_PROFILE\0", chunk sequence number (from 1), chunk
// count, then the chunk's bytes of the profile.
bool isIccProfileSegment(const Node& node);
// The chunk sequence number of an ICC profile segment.
std::uint8_t iccChunkNumber(const Node& node);

// CIPA DC-007 5.2: APP2 "MPF\0" followed by the MP header, a TIFF-shaped
// structure whose MP Index IFD locates every image of the file.
bool isMpfSegment(const Node& node);

// ISO 21496-1: APP2 "urn:iso:std:iso:ts:21496:-1\0" carrying the gain-map
// metadata of an HDR picture.
bool isGainMapSegment(const Node& node);

// An XMP APP1 ("http://ns.adobe.com/xap/1.0/\0") of the primary image that
// describes a gain-map container: Adobe's hdrgm namespace or Google's
// Container namespace. HDR readers find the gain map after EOI through it.
bool isGainMapXmpSegment(const Node& node);

// JFIF 1.02 section 10.1: APP0 "JFXX\0", a JFIF extension that holds nothing
// but a thumbnail.
bool isJfxxSegment(const Node& node);

// Any segment above that is kept wherever it stands.
bool belongsToPicture(const Node& node);

}  // namespace jpegnorm
