#include "normalize/drop_report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>

#include "exif/exif_segment.h"
#include "jpeg/markers.h"
#include "normalize/colour_markers.h"
#include "normalize/picture_segments.h"
#include "tree/node.h"

namespace jpegnorm {

namespace {

// After every child of the root: the parts of the Exif data come last.
constexpr std::size_t kInsideExifData = std::numeric_limits<std::size_t>::max();

// Bytes the node took in the stream: a run of bytes between markers its
// bytes; a segment its marker and what its length field counts.
std::size_t streamBytes(Node& node) {
    if (node.code == 0) {
        return node.size();
    }
    const std::int64_t length = std::max<std::int64_t>(node.length(), 0);
    return static_cast<std::size_t>(length) + 2;
}

}  // namespace

// T.81 table B.1 names the markers; application segments go by their number.
std::string droppedKindOf(const Node& node) {
    if (node.code == 0) {
        return std::string(kDroppedBytes);
    }
    if (node.code >= kMarkerApp0 && node.code <= kMarkerApp15) {
        return "APP" + std::to_string(node.code - kMarkerApp0);
    }
    if (node.code == kMarkerCom) {
        return "COM";
    }
    char name[8];
    std::snprintf(name, sizeof name, "0xFF%02X", node.code & 0xFFu);
    return name;
}

DroppedName droppedNameOf(const Node& node) {
    if (node.code == 0) {
        return {"stray bytes", {}};
    }
    if (isXmpPacketSegment(node) || isXmpExtensionSegment(node)) {
        return {"XMP", kKeptByXmp};
    }
    if (isJfxxSegment(node)) {
        return {"thumbnail", kKeptByThumbnail};
    }
    // Readers take the first Exif data only: no option keeps a second one.
    if (dynamic_cast<const ExifSegment*>(&node) != nullptr ||
        dynamic_cast<const UnparsedExifSegment*>(&node) != nullptr) {
        return {"Exif", {}};
    }
    if (isJfifSegment(node)) {
        return {"JFIF", kKeptByApp};
    }
    if (isAdobeSegment(node)) {
        return {"Adobe", kKeptByApp};
    }
    switch (node.code) {
        // Photoshop's image resources, where IPTC-IIM records travel.
        case kMarkerApp13:
            return {"IPTC", kKeptByIptc};
        case kMarkerCom:
            return {"comment", kKeptByComment};
        default:
            break;
    }
    if (node.code >= kMarkerApp0 && node.code <= kMarkerApp15) {
        return {"application data", kKeptByApp};
    }
    return {"segment", {}};
}

DroppedName droppedNameOfExifPart(std::string_view kind) {
    if (kind == kDroppedIfd1) {
        return {"thumbnail", kKeptByThumbnail};
    }
    if (kind == kDroppedGps) {
        return {"GPS", {}};
    }
    if (kind == kDroppedMakerNote) {
        return {"MakerNote", {}};
    }
    if (kind == kDroppedCameraOwnerName) {
        return {"owner name", {}};
    }
    if (kind == kDroppedBodySerialNumber || kind == kDroppedLensSerialNumber ||
        kind == kDroppedCameraSerialNumber) {
        return {"serial number", {}};
    }
    // Any other entry a kind takes out is named as Exif names it ("Artist").
    return {};
}

DropRecorder::DropRecorder(const Node& root) {
    positions_.reserve(root.childCount());
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        positions_.emplace_back(root.childAt(i), i);
    }
    std::sort(positions_.begin(), positions_.end(), [](const auto& a, const auto& b) {
        return std::less<const Node*>()(a.first, b.first);
    });
}

std::size_t DropRecorder::positionOf(const Node& node) const {
    const auto found = std::lower_bound(positions_.begin(), positions_.end(), &node,
                                        [](const auto& entry, const Node* key) {
                                            return std::less<const Node*>()(entry.first, key);
                                        });
    if (found != positions_.end() && found->first == &node) {
        return found->second;
    }
    return positions_.size();  // made by the pass: after what the input held
}

void DropRecorder::segment(Node& node) {
    events_.push_back({positionOf(node), droppedKindOf(node), droppedNameOf(node),
                       streamBytes(node), 0, {}, false});
}

void DropRecorder::chosenSegment(Node& node) {
    std::string kind = droppedKindOf(node);
    events_.push_back({positionOf(node), kind, droppedNameOf(node), streamBytes(node), 0, kind,
                       true});
}

void DropRecorder::exifPart(std::string_view kind, std::size_t bytes) {
    events_.push_back({kInsideExifData, std::string(kind), droppedNameOfExifPart(kind), bytes,
                       exifImage_, exifBlock_, kind != kDroppedIfd1});
}

void DropRecorder::blockPart(std::size_t image, std::string_view block, std::string_view kind,
                             std::size_t bytes) {
    // A property or dataset is its own name ("exif:GPSLatitude", "City").
    events_.push_back({kInsideExifData, std::string(kind), {}, bytes, image, std::string(block),
                       true});
}

void DropRecorder::setExifPlace(std::size_t image, std::string_view block) {
    exifImage_ = image;
    exifBlock_ = block;
}

void DropRecorder::thumbnail(std::size_t bytes) {
    thumbnailBytes_ += bytes;
}

NormalizeReport DropRecorder::take() {
    // Rules run in their own order (the table merge after the walk); the
    // report follows the input's.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Event& a, const Event& b) { return a.position < b.position; });
    NormalizeReport report;
    for (Event& event : events_) {
        std::string name =
            event.name.name.empty() ? event.kind : std::string(event.name.name);
        auto kind =
            std::find_if(report.dropped.begin(), report.dropped.end(), [&](const DroppedKind& d) {
                return d.kind == event.kind && d.name == name && d.image == event.image &&
                       d.block == event.block && d.chosen == event.chosen;
            });
        if (kind == report.dropped.end()) {
            report.dropped.push_back({std::move(event.kind), std::move(name),
                                      std::string(event.name.keptBy), 0, 0, event.image,
                                      std::move(event.block), event.chosen});
            kind = report.dropped.end() - 1;
        }
        ++kind->count;
        kind->bytes += event.bytes;
    }
    report.thumbnailBytes = thumbnailBytes_;
    events_.clear();
    thumbnailBytes_ = 0;
    return report;
}

}  // namespace jpegnorm
