/*
 * Recognises the two kinds of XMP APP1 segment by the identifier that opens their body.
 */
#include "normalize/metadata_segments.h"

#include <string_view>

#include "jpeg/markers.h"

namespace jpegnorm {

namespace {

// Identifiers with their terminating zero, as they open the segment body.
constexpr std::string_view kXmpIdentifier{"http://ns.adobe.com/xap/1.0/\0", 29};
// The length is explicit because construction from the pointer alone would stop before the zero.
constexpr std::string_view kExtendedXmpIdentifier{"http://ns.adobe.com/xmp/extension/\0", 35};

bool opensWith(const Node& node, std::string_view identifier) {
    const std::string_view body{reinterpret_cast<const char*>(node.data()), node.size()};
    // substr clamps to the body's size, so a body shorter than the identifier compares unequal.
    return node.code == kMarkerApp1 && body.substr(0, identifier.size()) == identifier;
}

}  // namespace

bool isXmpSegment(const Node& node) {
    return opensWith(node, kXmpIdentifier);
}

bool isExtendedXmpSegment(const Node& node) {
    return opensWith(node, kExtendedXmpIdentifier);
}

}  // namespace jpegnorm
