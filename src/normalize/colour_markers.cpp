#include "normalize/colour_markers.h"

#include <cstring>

#include "jpeg/markers.h"
#include "normalize/frame_info.h"

namespace jpegnorm {

namespace {

// JFIF 1.02: APP0 body "JFIF\0", version, units, density, thumbnail size.
constexpr char kJfifIdentifier[] = "JFIF";  // with its terminating zero
// Adobe TN 5116: APP14 body "Adobe", version (2), flags0 (2), flags1 (2),
// transform (1).
constexpr char kAdobeIdentifier[] = "Adobe";  // without the zero
constexpr std::size_t kAdobeTransformOffset = 11;
constexpr std::uint8_t kAdobeTransformYcc = 1;

constexpr int kColourComponents = 3;  // YCbCr or RGB
constexpr int kInkComponents = 4;     // CMYK or YCCK

bool startsWith(const Node& node, const char* text, std::size_t count) {
    return node.size() >= count && std::memcmp(node.data(), text, count) == 0;
}

// An Adobe segment whose transform flag is missing counts as one that is not
// plain YCbCr: decoders differ on it, so it is kept.
bool adobeTransformIsYcc(const Node& node) {
    return node.size() > kAdobeTransformOffset &&
           node.data()[kAdobeTransformOffset] == kAdobeTransformYcc;
}

}  // namespace

bool isJfifSegment(const Node& node) {
    return node.code == kMarkerApp0 && startsWith(node, kJfifIdentifier, sizeof kJfifIdentifier);
}

bool isAdobeSegment(const Node& node) {
    return node.code == kMarkerApp14 &&
           startsWith(node, kAdobeIdentifier, sizeof kAdobeIdentifier - 1);
}

bool colourDependsOnMarkers(Node& root) {
    bool jfif = false, adobe = false, adobeNotYcc = false;
    for (const std::unique_ptr<Node>& child : root.children()) {
        if (!child) {
            continue;
        }
        jfif = jfif || isJfifSegment(*child);
        if (isAdobeSegment(*child)) {
            adobe = true;
            adobeNotYcc = adobeNotYcc || !adobeTransformIsYcc(*child);
        }
    }
    if (!jfif && !adobe) {
        return false;
    }
    FrameFields frame;
    if (!firstFrame(root, frame)) {
        return true;
    }
    if (frame.componentCount == kInkComponents) {
        return adobe;
    }
    if (frame.componentCount == kColourComponents) {
        const bool ycbcrIds = frame.components[0].id == 1 && frame.components[1].id == 2 &&
                              frame.components[2].id == 3;
        return adobeNotYcc || !ycbcrIds;
    }
    return false;
}

}  // namespace jpegnorm
