#include "normalize/normalize.h"

#include <algorithm>
#include <iterator>

#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "jpeg/markers.h"
#include "jpeg/scanner.h"
#include "normalize/colour_markers.h"
#include "normalize/frame_info.h"
#include "normalize/table_segments.h"

namespace jpegnorm {

namespace {

bool isApplicationSegment(std::uint16_t code) {
    return code >= kMarkerApp0 && code <= kMarkerApp15;
}

// What the walk knows when it looks at a child.
struct Position {
    bool afterFirstApp1 = false;
    bool afterFirstScan = false;  // an SOS has been met
    bool keepColourMarkers = false;
};

// Whether a child other than the first APP1 stays. Before the first APP1 only
// metadata (APPn, COM) and stray bytes go: tables, frame, scans, restart
// markers and everything else the decoder reads stay in their order. After
// it, further APP1 segments, APP13 and APP14 go.
bool keeps(const Node& node, const Position& at) {
    if (at.keepColourMarkers && (isJfifSegment(node) || isAdobeSegment(node))) {
        return true;
    }
    switch (node.code) {
        case kMarkerApp1:
        case kMarkerApp13:
        case kMarkerApp14:
            return false;
        case kMarkerCom:
            return at.afterFirstApp1;
        case 0:
            // Raw bytes before the first scan belong to no segment; from the
            // first SOS on they are entropy-coded data.
            return at.afterFirstApp1 || at.afterFirstScan;
        default:
            return at.afterFirstApp1 || !isApplicationSegment(node.code);
    }
}

// Leaves the EXIF segment with IFD0 alone: the first directory, also when a
// gap node (bytes between the TIFF header and IFD0) precedes it. The gap
// bytes are referenced by nothing once the offsets are recomputed. Returns
// IFD0, or null when the segment holds no directory.
Ifd* keepOnlyIfd0(Node& app1) {
    Node::Children& children = app1.children();
    const auto first = std::find_if(children.begin(), children.end(), [](const auto& child) {
        return dynamic_cast<Ifd*>(child.get()) != nullptr;
    });
    std::unique_ptr<Node> ifd0 = first != children.end() ? std::move(*first) : nullptr;
    children.clear();
    if (!ifd0) {
        return nullptr;
    }
    return static_cast<Ifd*>(app1.addChild(std::move(ifd0)));
}

bool hasApp1(Node& root) {
    const Node::Children& children = root.children();
    return std::any_of(children.begin(), children.end(),
                       [](const auto& child) { return child && child->code == kMarkerApp1; });
}

// Puts the first APP1 right behind SOI (Exif 2.32 4.5.4), or first when the
// tree does not start with SOI.
void placeApp1(Node::Children& children, std::unique_ptr<Node> app1) {
    const bool startsWithSoi = !children.empty() && children.front()->code == kMarkerSoi;
    children.insert(children.begin() + (startsWithSoi ? 1 : 0), std::move(app1));
}

std::uint16_t entryTag(const Node& node) {
    return static_cast<const IfdEntry&>(node).tag;
}

bool isEntry(const Node& node) {
    return dynamic_cast<const IfdEntry*>(&node) != nullptr;
}

void setToOneLong(IfdEntry& entry, std::uint32_t value) {
    entry.values.clear();
    entry.type = kTypeLong;
    entry.addValue(std::make_unique<LongValue>(value));
}

}  // namespace

void normalize(Node& root) {
    if (!hasApp1(root)) {
        return;
    }
    Position at;
    at.keepColourMarkers = colourDependsOnMarkers(root);
    Node::Children kept;
    kept.reserve(root.childCount());
    std::unique_ptr<Node> app1;
    Ifd* ifd0 = nullptr;
    // Fill bytes share the fate of the marker they precede: kept before it,
    // dropped with it, so that they never end up before bytes that are not a
    // marker. Those before the first APP1, which moves behind SOI, go, as
    // stray bytes there do.
    Node::Children fill;
    for (std::unique_ptr<Node>& child : root.children()) {
        if (!child) {
            continue;
        }
        if (isFillRun(*child)) {
            fill.push_back(std::move(child));
            continue;
        }
        if (child->code == kMarkerSos) {
            at.afterFirstScan = true;
        }
        if (!at.afterFirstApp1 && child->code == kMarkerApp1) {
            fill.clear();
            at.afterFirstApp1 = true;
            ifd0 = keepOnlyIfd0(*child);
            // Exif data without IFD0 cannot be written as a valid TIFF structure.
            if (ifd0 != nullptr || dynamic_cast<ExifSegment*>(child.get()) == nullptr) {
                app1 = std::move(child);
            }
            continue;
        }
        if (keeps(*child, at)) {
            std::move(fill.begin(), fill.end(), std::back_inserter(kept));
            kept.push_back(std::move(child));
        }
        fill.clear();
    }
    // Fill bytes at the end precede no marker: raw bytes like any other.
    if (!fill.empty() && keeps(*fill.front(), at)) {
        std::move(fill.begin(), fill.end(), std::back_inserter(kept));
    }
    if (app1) {
        placeApp1(kept, std::move(app1));
    }
    root.children() = std::move(kept);

    mergeTableSegments(root, kMarkerDqt);
    mergeTableSegments(root, kMarkerDht);

    if (ifd0 == nullptr) {
        return;
    }
    sortEntries(*ifd0);
    // T.81 B.2.2: Y 0 means the number of lines comes later, in a DNL
    // segment; the frame then does not give the image size.
    FrameFields frame;
    if (firstFrame(root, frame) && frame.width != 0 && frame.height != 0) {
        setPixelDimensions(*ifd0, frame.width, frame.height);
    }
}

void sortEntries(Ifd& ifd) {
    // TIFF 6.0 section 2: entries in ascending tag order. Anything that is
    // not an entry goes last; equal tags keep their order.
    std::stable_sort(ifd.children().begin(), ifd.children().end(),
                     [](const std::unique_ptr<Node>& a, const std::unique_ptr<Node>& b) {
                         const bool aEntry = a && isEntry(*a);
                         const bool bEntry = b && isEntry(*b);
                         if (aEntry != bEntry) {
                             return aEntry;
                         }
                         return aEntry && entryTag(*a) < entryTag(*b);
                     });
}

void setPixelDimensions(Ifd& ifd0, std::uint16_t width, std::uint16_t height) {
    for (const std::unique_ptr<Node>& child : ifd0.children()) {
        auto* pointer = dynamic_cast<IfdEntry*>(child.get());
        if (pointer == nullptr || pointer->tag != kTagExifIfdPointer ||
            pointer->childCount() == 0) {
            continue;
        }
        auto* exifIfd = dynamic_cast<Ifd*>(pointer->childAt(0));
        if (exifIfd == nullptr) {
            continue;
        }
        for (const std::unique_ptr<Node>& item : exifIfd->children()) {
            auto* entry = dynamic_cast<IfdEntry*>(item.get());
            if (entry != nullptr && entry->tag == kTagPixelXDimension) {
                setToOneLong(*entry, width);
            } else if (entry != nullptr && entry->tag == kTagPixelYDimension) {
                setToOneLong(*entry, height);
            }
        }
    }
}

}  // namespace jpegnorm
