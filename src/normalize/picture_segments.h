#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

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

// FLIR's APP1 "FLIR\0": a thermal camera's radiometric record (the raw
// thermal image and its calibration), split over consecutive segments that
// number themselves.
bool isFlirSegment(const Node& node);

// XMP Specification Part 3, 1.1.3: APP1 "http://ns.adobe.com/xap/1.0/\0",
// then the XMP packet.
bool isXmpPacketSegment(const Node& node);

// XMP Specification Part 3, 1.1.3.1: APP1 "http://ns.adobe.com/xmp/extension/\0",
// the GUID of the extended packet (32 hexadecimal digits), its full length,
// the offset of this portion in it, then the portion.
bool isXmpExtensionSegment(const Node& node);

// The GUID an XMP packet segment names in xmpNote:HasExtendedXMP, or empty.
std::string_view extendedXmpGuid(const Node& node);

// JFIF 1.02 section 10.1: APP0 "JFXX\0", a JFIF extension that holds nothing
// but a thumbnail.
bool isJfxxSegment(const Node& node);

// Any segment above but the XMP kinds, which are chosen over the whole file
// (PictureSegments), kept wherever it stands.
bool belongsToPicture(const Node& node);

// The segments of a file that belong to the picture: those of
// belongsToPicture, the XMP packets that describe a gain map (Adobe's hdrgm
// or Google's Container namespace) or carry a depth map or the original
// image (Google's GDepth and GImage namespaces, in the packet or in its
// extension), and every extended-XMP segment that such a packet names by its
// GUID. A packet's extension is part of it: kept without it, the packet would
// name data that is not there.
class PictureSegments {
  public:
    // Looks at the children of `root`, which must outlive the object and
    // keep those children (moving them elsewhere is fine).
    explicit PictureSegments(Node& root);
    bool contains(const Node& node) const;
    // The file carries an InfiRay thermal record: an APP2 "IJPEG" header
    // followed by APP3 to APP9 segments without identifiers of their own,
    // which hold the radiometric data and the sensor's serial numbers.
    bool carriesThermalRecord() const { return thermalRecord_; }

  private:
    std::vector<const Node*> xmp_;  // packets and extension segments kept
    bool thermalRecord_ = false;
};

}  // namespace jpegnorm
