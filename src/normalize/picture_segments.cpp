#include "normalize/picture_segments.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "jpeg/markers.h"

namespace jpegnorm {

namespace {

// Identifiers with their terminating zero, as they open the segment body.
constexpr std::string_view kIccIdentifier{"ICC_PROFILE\0", 12};
constexpr std::string_view kMpfIdentifier{"MPF\0", 4};
constexpr std::string_view kGainMapIdentifier{"urn:iso:std:iso:ts:21496:-1\0", 28};
constexpr std::string_view kXmpIdentifier{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kJfxxIdentifier{"JFXX\0", 5};
// Namespaces of the gain-map descriptions (Adobe gain map 1.0, Android
// Ultra HDR / Google camera Container).
constexpr std::string_view kHdrGainMapNamespace{"http://ns.adobe.com/hdr-gain-map/1.0/"};
constexpr std::string_view kContainerNamespace{"http://ns.google.com/photos/1.0/container/"};

// The chunk number follows the identifier; the chunk count follows it.
constexpr std::size_t kIccChunkNumberOffset = kIccIdentifier.size();

std::string_view bodyOf(const Node& node) {
    return {reinterpret_cast<const char*>(node.data()), node.size()};
}

bool opensWith(const Node& node, std::uint16_t code, std::string_view identifier) {
    return node.code == code && bodyOf(node).substr(0, identifier.size()) == identifier;
}

}  // namespace

bool isIccProfileSegment(const Node& node) {
    return opensWith(node, kMarkerApp2, kIccIdentifier);
}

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
    if (!opensWith(node, kMarkerApp1, kXmpIdentifier)) {
        return false;
    }
    const std::string_view packet = bodyOf(node).substr(kXmpIdentifier.size());
    return packet.find(kHdrGainMapNamespace) != std::string_view::npos ||
           packet.find(kContainerNamespace) != std::string_view::npos;
}

bool isJfxxSegment(const Node& node) {
    return opensWith(node, kMarkerApp0, kJfxxIdentifier);
}

bool belongsToPicture(const Node& node) {
    return isIccProfileSegment(node) || isMpfSegment(node) || isGainMapSegment(node) ||
           isGainMapXmpSegment(node);
}

}  // namespace jpegnorm
