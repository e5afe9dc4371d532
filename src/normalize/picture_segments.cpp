/*
 * Recognises application segments by marker code and opening bytes, and decides which of them are
 * part of the picture. Most tests look at one segment alone. XMP cannot be judged that way, since
 * a packet may be split over extension segments that are tied to it only by a GUID, so
 * PictureSegments goes over all children of the root once and remembers the addresses of the XMP
 * nodes to keep. Its contains combines that list with the single-segment test belongsToPicture.
 */
#include "normalize/picture_segments.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "jpeg/markers.h"

namespace jpegnorm {

namespace {

// Identifiers with their terminating zero, as they open the segment body.
constexpr std::string_view kIccIdentifier{"ICC_PROFILE\0", 12};
// The length is given because a view made from the literal alone would end before the zero, with 3
// characters instead of 4. Comparing the zero as well keeps a longer name with the same beginning
// from matching.
constexpr std::string_view kMpfIdentifier{"MPF\0", 4};
constexpr std::string_view kGainMapIdentifier{"urn:iso:std:iso:ts:21496:-1\0", 28};
constexpr std::string_view kXmpIdentifier{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kJfxxIdentifier{"JFXX\0", 5};
constexpr std::string_view kFlirIdentifier{"FLIR\0", 5};
// InfiRay's thermal record opens with a version of two 16-bit numbers, then
// "IJPEG" and a NUL.
constexpr std::size_t kInfiRayVersionSize = 4;
constexpr std::string_view kInfiRayIdentifier{"IJPEG\0", 6};
constexpr std::string_view kXmpExtensionIdentifier{"http://ns.adobe.com/xmp/extension/\0", 35};
// XMP Specification Part 3, 1.1.3.1: behind the identifier, the GUID (an MD5
// digest as 32 hexadecimal digits), the full length and this portion's offset
// (both 32-bit, big-endian), then the portion.
constexpr std::size_t kGuidSize = 32;
// Skips the four bytes of the full length: 35 + 32 + 4 = 71. The portion itself then starts at 75.
constexpr std::size_t kPortionOffsetAt = kXmpExtensionIdentifier.size() + kGuidSize + 4;
constexpr std::size_t kPortionAt = kPortionOffsetAt + 4;
// The property of xmpNote (http://ns.adobe.com/xmp/note/) naming the GUID.
constexpr std::string_view kHasExtendedXmp{"HasExtendedXMP"};
// Google's depth map and original image (Android depth photos).
constexpr std::string_view kDepthMapNamespace{"http://ns.google.com/photos/1.0/depthmap/"};
constexpr std::string_view kImageNamespace{"http://ns.google.com/photos/1.0/image/"};
// Namespaces of the gain-map descriptions (Adobe gain map 1.0, Android
// Ultra HDR / Google camera Container).
constexpr std::string_view kHdrGainMapNamespace{"http://ns.adobe.com/hdr-gain-map/1.0/"};
constexpr std::string_view kContainerNamespace{"http://ns.google.com/photos/1.0/container/"};

// The chunk number follows the identifier; the chunk count follows it.
constexpr std::size_t kIccChunkNumberOffset = kIccIdentifier.size();

std::string_view bodyOf(const Node& node) {
    return {reinterpret_cast<const char*>(node.data()), node.size()};
}

// substr shortens itself to what is there, so a body shorter than the identifier compares unequal
// and is not read past its end.
bool opensWith(const Node& node, std::uint16_t code, std::string_view identifier) {
    return node.code == code && bodyOf(node).substr(0, identifier.size()) == identifier;
}

// Call this only once isXmpPacketSegment has held: on a body shorter than the identifier, substr
// throws std::out_of_range.
std::string_view packetOf(const Node& node) {
    return bodyOf(node).substr(kXmpIdentifier.size());
}

// Looks for the namespace URI anywhere in the text, without parsing the XML. The prefix would not
// do, as a writer may bind any prefix to a namespace.
bool describesGainMap(std::string_view packet) {
    return packet.find(kHdrGainMapNamespace) != std::string_view::npos ||
           packet.find(kContainerNamespace) != std::string_view::npos;
}

bool carriesDepthMap(std::string_view packet) {
    return packet.find(kDepthMapNamespace) != std::string_view::npos ||
           packet.find(kImageNamespace) != std::string_view::npos;
}

std::string_view guidOfExtension(const Node& node) {
    return bodyOf(node).substr(kXmpExtensionIdentifier.size(), kGuidSize);
}

// Reads bytes 71 to 74 without a check of its own, so the node must have passed
// isXmpExtensionSegment. The bytes 00 01 00 00 give 65536.
std::uint32_t portionOffset(const Node& node) {
    const std::uint8_t* at = node.data() + kPortionOffsetAt;
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           std::uint32_t{at[3]};
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The extended packet of `guid` as its portions give it, in the order of
// their offsets.
std::string extendedPacket(const std::vector<const Node*>& extensions, std::string_view guid) {
    std::vector<const Node*> portions;
    for (const Node* extension : extensions) {
        // The GUIDs are compared as text, so a difference in the case of the hexadecimal digits
        // counts as another packet.
        if (guidOfExtension(*extension) == guid) {
            portions.push_back(extension);
        }
    }
    // Portions may stand in any order in the file. Those with equal offsets keep their file order.
    std::stable_sort(portions.begin(), portions.end(), [](const Node* a, const Node* b) {
        return portionOffset(*a) < portionOffset(*b);
    });
    std::string packet;
    for (const Node* portion : portions) {
        // The portions are joined before the search because a namespace may be cut in two by a
        // segment boundary. Offsets serve for sorting only; gaps and overlaps are not evened out.
        packet += bodyOf(*portion).substr(kPortionAt);
    }
    return packet;
}

}  // namespace

bool isXmpPacketSegment(const Node& node) {
    return opensWith(node, kMarkerApp1, kXmpIdentifier);
}

bool isIccProfileSegment(const Node& node) {
    return opensWith(node, kMarkerApp2, kIccIdentifier);
}

// Expects an ICC segment, as the identifier is not tested here. A body that ends before the number
// gives 0, which no valid chunk has, as they count from 1.
std::uint8_t iccChunkNumber(const Node& node) {
    return node.size() > kIccChunkNumberOffset ? node.data()[kIccChunkNumberOffset] : 0;
}

bool isMpfSegment(const Node& node) {
    return opensWith(node, kMarkerApp2, kMpfIdentifier);
}

bool isGainMapSegment(const Node& node) {
    return opensWith(node, kMarkerApp2, kGainMapIdentifier);
}

bool isGainMapXmpSegment(const Node& node) {
    // The order matters: packetOf may be called only after the identifier has matched.
    return isXmpPacketSegment(node) && describesGainMap(packetOf(node));
}

bool isFlirSegment(const Node& node) {
    return opensWith(node, kMarkerApp1, kFlirIdentifier);
}

bool isXmpExtensionSegment(const Node& node) {
    // The size test is what guidOfExtension, portionOffset and extendedPacket rely on. A body of
    // exactly 75 bytes passes, with an empty portion.
    return opensWith(node, kMarkerApp1, kXmpExtensionIdentifier) && node.size() >= kPortionAt;
}

std::string_view extendedXmpGuid(const Node& node) {
    if (!isXmpPacketSegment(node)) {
        return {};
    }
    // xmpNote:HasExtendedXMP="GUID" as an attribute, or as an element whose
    // content is the GUID.
    const std::string_view packet = packetOf(node);
    const std::size_t name = packet.find(kHasExtendedXmp);
    if (name == std::string_view::npos) {
        return {};
    }
    // One search serves both forms: the first quote after the name opens an attribute value, the
    // first > ends the element's start tag. The GUID is expected directly behind it.
    const std::size_t open = packet.find_first_of("\"'>", name + kHasExtendedXmp.size());
    if (open == std::string_view::npos) {
        return {};
    }
    // Near the end of the packet substr returns fewer than 32 characters, hence the check of the
    // size. The result is a view into the node's body and lives no longer than that.
    const std::string_view guid = packet.substr(open + 1, kGuidSize);
    if (guid.size() != kGuidSize || !std::all_of(guid.begin(), guid.end(), isHexDigit)) {
        return {};
    }
    return guid;
}

bool isJfxxSegment(const Node& node) {
    return opensWith(node, kMarkerApp0, kJfxxIdentifier);
}

bool belongsToPicture(const Node& node) {
    return isIccProfileSegment(node) || isMpfSegment(node) || isGainMapSegment(node) ||
           isFlirSegment(node);
}

namespace {

// The four version bytes are skipped whatever they hold, so the body needs at least 4 + 6 = 10
// bytes.
bool isInfiRayThermalHeader(const Node& node) {
    return node.code == kMarkerApp2 &&
           node.size() >= kInfiRayVersionSize + kInfiRayIdentifier.size() &&
           std::string_view(reinterpret_cast<const char*>(node.data()) + kInfiRayVersionSize,
                            kInfiRayIdentifier.size()) == kInfiRayIdentifier;
}

}  // namespace

PictureSegments::PictureSegments(Node& root) {
    // Packets and extensions are collected first and judged afterwards, so an extension is matched
    // even if it stands before its packet.
    std::vector<const Node*> packets, extensions;
    for (const std::unique_ptr<Node>& child : root.children()) {
        thermalRecord_ = thermalRecord_ || (child && isInfiRayThermalHeader(*child));
        if (child && isXmpPacketSegment(*child)) {
            packets.push_back(child.get());
        } else if (child && isXmpExtensionSegment(*child)) {
            extensions.push_back(child.get());
        }
    }
    std::vector<std::string_view> guids;
    for (const Node* packet : packets) {
        const std::string_view guid = extendedXmpGuid(*packet);
        // The extended packet is put together only if the packet's own text does not settle the
        // matter and it names a GUID.
        const bool kept = describesGainMap(packetOf(*packet)) || carriesDepthMap(packetOf(*packet)) ||
                          (!guid.empty() && carriesDepthMap(extendedPacket(extensions, guid)));
        if (kept) {
            xmp_.push_back(packet);
            if (!guid.empty()) {
                guids.push_back(guid);
            }
        }
    }
    // An extension is kept only through a kept packet that names it; its own content is not looked
    // at here.
    for (const Node* extension : extensions) {
        if (std::find(guids.begin(), guids.end(), guidOfExtension(*extension)) != guids.end()) {
            xmp_.push_back(extension);
        }
    }
}

bool PictureSegments::contains(const Node& node) const {
    // XMP nodes are found by address, not by content: a copy with the same bytes is not
    // recognised.
    return belongsToPicture(node) || std::find(xmp_.begin(), xmp_.end(), &node) != xmp_.end();
}

}  // namespace jpegnorm
