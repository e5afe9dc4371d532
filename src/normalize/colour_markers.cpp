#include "normalize/colour_markers.h"

#include <array>
#include <cstring>

#include "io/input_buffer.h"
#include "jpeg/frame_header.h"
#include "jpeg/markers.h"

namespace {

constexpr std::uint16_t kMarkerJpg = 0xFFC8;  // reserved for JPEG extensions (T.81 table B.1)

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

// T.81 B.1.1.3: SOF0 to SOF15 other than DHT (C4), JPG (C8) and DAC (CC).
bool isFrameCode(std::uint16_t code) {
    return code >= kMarkerSof0 && code <= kMarkerSof0 + 0x0F && code != kMarkerDht &&
           code != kMarkerJpg && code != kMarkerDac;
}

struct Frame {
    int components = 0;
    std::array<std::uint8_t, kColourComponents> ids{};
};

// T.81 B.2.2 from a frame segment kept as its body: P, Y, X, Nf, then Ci,
// Hi|Vi, Tqi per component.
bool readFrameBody(const Node& node, Frame& frame) {
    InputBuffer input;
    input.assign(node.data(), node.size());
    constexpr std::int64_t kNfOffset = 5;
    constexpr std::int64_t kComponentBytes = 3;
    std::uint8_t nf;
    input.seek(kNfOffset, 0);
    if (!input.readByte(nf)) {
        return false;
    }
    Frame read;
    read.components = nf;
    for (int i = 0; i < nf && i < kColourComponents; ++i) {
        input.seek(kNfOffset + 1 + i * kComponentBytes, 0);
        if (!input.readByte(read.ids[static_cast<std::size_t>(i)])) {
            return false;
        }
    }
    frame = read;
    return true;
}

// The first frame of the file, from the parsed frame header or the body of
// any other frame segment. False when there is none or it cannot be read.
bool firstFrame(Node& root, Frame& frame) {
    for (const std::unique_ptr<Node>& child : root.children()) {
        if (!child) {
            continue;
        }
        if (const auto* header = dynamic_cast<const FrameHeader*>(child.get())) {
            frame.components = header->componentCount;
            for (int i = 0; i < frame.components && i < kColourComponents; ++i) {
                const auto slot = static_cast<std::size_t>(i);
                frame.ids[slot] = header->components[slot].id;
            }
            return true;
        }
        if (isFrameCode(child->code)) {
            return readFrameBody(*child, frame);
        }
    }
    return false;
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
    Frame frame;
    if (!firstFrame(root, frame)) {
        return true;
    }
    if (frame.components == kInkComponents) {
        return adobe;
    }
    if (frame.components == kColourComponents) {
        const bool ycbcrIds = frame.ids[0] == 1 && frame.ids[1] == 2 && frame.ids[2] == 3;
        return adobeNotYcc || !ycbcrIds;
    }
    return false;
}
