/*
 * Reads the few facts needed to turn a picture upright and afterwards makes the metadata agree
 * with the turned picture. The query functions return the stored orientation, the frame's size and
 * sampling, and whether the file holds a further picture; takeAfterImage cuts off what follows
 * EOI. turnMetadata then rewrites the tree in place from a PictureTurn: Exif entries first, then
 * XMP packets, then the JFIF densities if the sides change places. The Exif work starts from
 * firstIfd0, so storedOrientation and turnMetadata look at the same directory. The tree passed in
 * as the root is the only state they share.
 */
#include "normalize/orientation.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "jpeg/markers.h"
#include "normalize/colour_markers.h"
#include "normalize/drop_report.h"
#include "normalize/frame_info.h"
#include "normalize/picture_segments.h"

namespace jpegnorm {

namespace {

// T.81 table B.1: the progressive frame of arithmetic coding.
constexpr std::uint16_t kMarkerSof10Progressive = 0xFFCA;
constexpr std::uint16_t kUpright = 1;  // Exif 2.32 4.6.4: row 0 at the top, column 0 at the left
// The names under which a removed entry is told to the DropRecorder.
constexpr std::string_view kDroppedSubjectArea = "SubjectArea";
constexpr std::string_view kDroppedSubjectLocation = "SubjectLocation";
// The Exif Orientation as an XMP property of the tiff namespace, in the
// attribute or the element form of RDF.
constexpr std::string_view kXmpOrientation = "tiff:Orientation";

// IFD0 is the first Ifd child of the first Exif segment. The search ends at that segment even if
// it holds no directory, so a later Exif segment is neither read nor changed. A null child fails
// both casts and is passed over.
Ifd* firstIfd0(Node& root) {
    for (const std::unique_ptr<Node>& child : root.children()) {
        if (dynamic_cast<UnparsedExifSegment*>(child.get()) != nullptr) {
            return nullptr;  // its directories do not read
        }
        if (dynamic_cast<ExifSegment*>(child.get()) == nullptr) {
            continue;
        }
        for (const std::unique_ptr<Node>& part : child->children()) {
            if (auto* ifd = dynamic_cast<Ifd*>(part.get())) {
                return ifd;
            }
        }
        return nullptr;  // readers take the first Exif data only
    }
    return nullptr;
}

// With duplicate tags the first entry wins, and later ones stay as they are. Children that are not
// entries are skipped.
IfdEntry* entryOf(Ifd& ifd, std::uint16_t tag) {
    for (const std::unique_ptr<Node>& child : ifd.children()) {
        auto* entry = dynamic_cast<IfdEntry*>(child.get());
        if (entry != nullptr && entry->tag == tag) {
            return entry;
        }
    }
    return nullptr;
}

// The sub-directory hangs as the first child under its pointer entry, so a pointer without a child
// gives null, just like a missing pointer.
Ifd* exifIfdOf(Ifd& ifd0) {
    IfdEntry* pointer = entryOf(ifd0, kTagExifIfdPointer);
    if (pointer == nullptr || pointer->childCount() == 0) {
        return nullptr;
    }
    return dynamic_cast<Ifd*>(pointer->childAt(0));
}

// The type moves along with the values, since the two entries may be stored with different types.
// If either entry is missing nothing is changed: a lone X value is not turned into a Y value.
void swapValues(Ifd& ifd, std::uint16_t xTag, std::uint16_t yTag) {
    IfdEntry* x = entryOf(ifd, xTag);
    IfdEntry* y = entryOf(ifd, yTag);
    if (x != nullptr && y != nullptr) {
        std::swap(x->type, y->type);
        std::swap(x->values, y->values);
    }
}

// Where the point (x, y) of the stored picture stands once turned, or none
// when the output does not keep it.
std::optional<std::pair<std::uint64_t, std::uint64_t>> turnedPoint(std::uint64_t x, std::uint64_t y,
                                                                   const PictureTurn& turn) {
    // Besides dropping points that were cut off, this keeps the unsigned subtractions below from
    // wrapping, as x is at most width - 1 and y at most height - 1.
    if (x >= turn.keptWidth || y >= turn.keptHeight) {
        return std::nullopt;
    }
    // The mirrors work on the sides as they are after the transposition, so the sides are swapped
    // together with the point. Example: in a kept area of 100 x 60, the point (10, 20) with
    // transpose and mirrorColumns becomes (20, 10) in 60 x 100, then x = 60 - 1 - 20 = 39, giving
    // (39, 10).
    std::uint64_t width = turn.keptWidth, height = turn.keptHeight;
    if (turn.transpose) {
        std::swap(x, y);
        std::swap(width, height);
    }
    if (turn.mirrorColumns) {
        x = width - 1 - x;
    }
    if (turn.mirrorRows) {
        y = height - 1 - y;
    }
    return std::make_pair(x, y);
}

// Exif 2.32 4.6.6: SubjectArea is a point (2 SHORTs), a circle (centre and
// diameter) or a rectangle (centre, width and height); SubjectLocation a
// point. A width and a height change places with a transposition. False when
// the entry cannot be turned.
bool turnSubject(IfdEntry& entry, const PictureTurn& turn, bool area) {
    const std::size_t count = entry.values.size();
    // Three or four values are accepted for SubjectArea only; a SubjectLocation must have exactly
    // two. The count is also what keeps the index within the array of four below.
    if (entry.values.type() != kTypeShort ||
        !(count == 2 || (area && (count == 3 || count == 4)))) {
        return false;
    }
    std::array<std::uint64_t, 4> values{};
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = entry.values.bitsAt(i);
    }
    const auto point = turnedPoint(values[0], values[1], turn);
    if (!point) {
        return false;
    }
    values[0] = point->first;
    values[1] = point->second;
    // A circle's diameter, the third of three values, is the same in both directions and stays.
    // With the turn of the example in turnedPoint, the rectangle 10, 20, 8, 4 becomes 39, 10, 4,
    // 8.
    if (count == 4 && turn.transpose) {
        std::swap(values[2], values[3]);
    }
    IfdValues turned(kTypeShort);
    for (std::size_t i = 0; i < count; ++i) {
        turned.append(values[i]);
    }
    // The entry is written only here, after all checks have passed, so one that cannot be turned
    // is still as it was stored when its length is reported.
    entry.values = std::move(turned);
    return true;
}

// The predicate does the work as well as the choosing: it turns an entry in place and returns
// false to keep it, or returns true to have it removed.
void turnSubjects(Ifd& exifIfd, const PictureTurn& turn, DropRecorder* drops) {
    std::erase_if(exifIfd.children(), [&](const std::unique_ptr<Node>& child) {
        auto* entry = dynamic_cast<IfdEntry*>(child.get());
        if (entry == nullptr ||
            (entry->tag != kTagSubjectArea && entry->tag != kTagSubjectLocation)) {
            return false;
        }
        const bool area = entry->tag == kTagSubjectArea;
        if (turnSubject(*entry, turn, area)) {
            return false;
        }
        // The length has to be taken now, because the entry is destroyed once the predicate has
        // returned true.
        if (drops != nullptr) {
            drops->exifPart(area ? kDroppedSubjectArea : kDroppedSubjectLocation,
                            static_cast<std::size_t>(entry->length()));
        }
        return true;
    });
}

// The packet with every tiff:Orientation value made 1, or none when it
// gives none other.
std::optional<std::string> uprightPacket(std::string_view packet) {
    std::string text;
    // Everything before this position is already in the text or replaced. It moves to the closing
    // delimiter, which is therefore copied with the next stretch. For ="6" the text receives
    // everything through the opening quote, then 1, and copying resumes at the closing quote.
    std::size_t copied = 0;  // of `packet`, into `text`
    for (std::size_t at = packet.find(kXmpOrientation); at != std::string_view::npos;
         at = packet.find(kXmpOrientation, at + 1)) {
        // ="6" or ='6' as an attribute, >6< as an element; not the end tag.
        if (at > 0 && packet[at - 1] == '/') {
            continue;
        }
        std::size_t open = at + kXmpOrientation.size();
        while (open < packet.size() && (packet[open] == ' ' || packet[open] == '=')) {
            ++open;
        }
        // Anything but a quote or > after the name means that it does not introduce a value in one
        // of the two forms, so the search goes on behind it.
        if (open >= packet.size() ||
            (packet[open] != '"' && packet[open] != '\'' && packet[open] != '>')) {
            continue;
        }
        // An element's content ends at the < of the next tag, an attribute's value at the same
        // kind of quote that opened it.
        const char close = packet[open] == '>' ? '<' : packet[open];
        const std::size_t end = packet.find(close, open + 1);
        if (end == std::string_view::npos || packet.substr(open + 1, end - open - 1) == "1") {
            continue;
        }
        text.append(packet.substr(copied, open + 1 - copied));
        text.push_back('1');
        copied = end;
    }
    // A replacement always sets this beyond 0, so 0 means that no value was changed and the caller
    // can leave the segment alone.
    if (copied == 0) {
        return std::nullopt;
    }
    text.append(packet.substr(copied));
    return text;
}

// JFIF 1.02: "JFIF\0", version (2 bytes), units, Xdensity, Ydensity (2
// bytes each, big-endian). A transposition swaps the densities; the
// transformer copies them from the input as they stand.
constexpr std::size_t kJfifXDensityAt = 8;
// Both densities together. A body must have at least 8 + 4 = 12 bytes to be changed; a shorter one
// is left as it is.
constexpr std::size_t kJfifDensityBytes = 4;

// Swaps bytes 8 and 9 with bytes 10 and 11. The two-byte order within each density is kept: 00 48
// 00 90 (72 by 144) becomes 00 90 00 48. The units byte applies to both and needs no change.
void transposeJfifDensity(Node& root) {
    for (std::unique_ptr<Node>& child : root.children()) {
        if (!child || !isJfifSegment(*child) ||
            child->size() < kJfifXDensityAt + kJfifDensityBytes) {
            continue;
        }
        std::vector<std::uint8_t> body(child->data(), child->data() + child->size());
        std::swap_ranges(body.begin() + kJfifXDensityAt, body.begin() + kJfifXDensityAt + 2,
                         body.begin() + kJfifXDensityAt + 2);
        // The changed body goes into a new node that takes over the marker code, the length-field
        // flag and the parent. It is put into the same slot, so the order of the segments and the
        // running loop are unaffected.
        auto replacement = std::make_unique<Node>(child->code);
        replacement->hasLengthField = child->hasLengthField;
        replacement->appendData(body.data(), body.size());
        replacement->setParent(&root);
        child = std::move(replacement);
    }
}

// Only segments whose packet really changes are replaced. The old node is destroyed then, so
// pointers to it taken earlier, such as those inside a PictureSegments, must not be used after
// this.
void uprightXmp(Node& root) {
    for (std::unique_ptr<Node>& child : root.children()) {
        if (!child || !isXmpPacketSegment(*child)) {
            continue;
        }
        const std::string_view body(reinterpret_cast<const char*>(child->data()), child->size());
        const std::optional<std::string> upright = uprightPacket(body);
        if (!upright) {
            continue;
        }
        // The new text is a string of its own, not a view into the old body, so it stays valid
        // until the slot is overwritten.
        auto replacement = std::make_unique<Node>(child->code);
        replacement->hasLengthField = child->hasLengthField;
        replacement->appendData(reinterpret_cast<const std::uint8_t*>(upright->data()),
                                upright->size());
        replacement->setParent(&root);
        child = std::move(replacement);
    }
}

}  // namespace

// An Exif segment that could not be parsed also gives 0, since firstIfd0 finds no directory in it.
std::uint16_t storedOrientation(Node& root) {
    Ifd* ifd0 = firstIfd0(root);
    IfdEntry* entry = ifd0 != nullptr ? entryOf(*ifd0, kTagOrientation) : nullptr;
    if (entry == nullptr || entry->values.type() != kTypeShort || entry->values.size() != 1) {
        return 0;
    }
    return static_cast<std::uint16_t>(entry->values.bitsAt(0));
}

// The answer follows the order of the segments in the file, not a ranking of the kinds. The whole
// file is classified first because a packet may reveal its depth map only through its extension
// segments.
std::string_view furtherPicture(Node& root) {
    const PictureSegments picture(root);
    for (const std::unique_ptr<Node>& child : root.children()) {
        if (!child) {
            continue;
        }
        if (isMpfSegment(*child)) {
            return "MPF images";
        }
        if (isGainMapSegment(*child) || isGainMapXmpSegment(*child)) {
            return "a gain map";
        }
        if (isFlirSegment(*child)) {
            return "FLIR thermal data";
        }
        // Packets that describe a gain map have already returned above, so a packet that gets here
        // and belongs to the picture carries a depth map or an original image.
        if ((isXmpPacketSegment(*child) || isXmpExtensionSegment(*child)) &&
            picture.contains(*child)) {
            return "an XMP depth map or original image";
        }
    }
    return {};
}

// The output is left untouched when the result is false.
bool frameGeometry(Node& root, FrameGeometry& geometry) {
    FrameFields frame;
    if (!firstFrame(root, frame) || frame.width == 0 || frame.height == 0) {
        return false;
    }
    geometry = FrameGeometry{frame.width, frame.height, 1, 1, false};
    geometry.progressive = std::any_of(
        root.children().begin(), root.children().end(), [](const std::unique_ptr<Node>& child) {
            return child && (child->code == kMarkerSof2 || child->code == kMarkerSof10Progressive);
        });
    // The largest factors set the size of the MCU: components sampled 2x2, 1x1 and 1x1 give 2 and
    // 2, which is 16 x 16 pixels. The starting value 1 is the smallest factor a component can
    // have.
    for (std::size_t c = 0; c < frame.componentCount; ++c) {
        geometry.maxH = std::max(geometry.maxH, frame.components[c].h);
        geometry.maxV = std::max(geometry.maxV, frame.components[c].v);
    }
    return true;
}

// EOI itself stays in the tree. Without an EOI nothing is taken and the result is empty. The
// parent of the moved nodes is not changed here.
Node::Children takeAfterImage(Node& root) {
    Node::Children& children = root.children();
    const auto eoi = std::find_if(children.begin(), children.end(), [](const auto& child) {
        return child && child->code == kMarkerEoi;
    });
    Node::Children after;
    if (eoi == children.end()) {
        return after;
    }
    after.insert(after.end(), std::make_move_iterator(std::next(eoi)),
                 std::make_move_iterator(children.end()));
    // Moving the pointers out leaves null slots behind, which this removes.
    children.erase(std::next(eoi), children.end());
    return after;
}

void turnMetadata(Node& root, const PictureTurn& turn, DropRecorder* drops) {
    if (Ifd* ifd0 = firstIfd0(root)) {
        // An Orientation entry is only overwritten, never added. Type and values are set together,
        // so an entry stored with another type or count also ends up as one SHORT.
        if (IfdEntry* orientation = entryOf(*ifd0, kTagOrientation)) {
            IfdValues upright(kTypeShort);
            upright.append(std::uint64_t{kUpright});
            orientation->type = kTypeShort;
            orientation->values = std::move(upright);
        }
        Ifd* exifIfd = exifIfdOf(*ifd0);
        // Mirroring alone, as in a half turn, leaves horizontal and vertical distances in their
        // directions, so resolutions change places only with a transposition.
        if (turn.transpose) {
            swapValues(*ifd0, kTagXResolution, kTagYResolution);
            if (exifIfd != nullptr) {
                swapValues(*exifIfd, kTagFocalPlaneXResolution, kTagFocalPlaneYResolution);
            }
        }
        if (exifIfd != nullptr) {
            turnSubjects(*exifIfd, turn, drops);
        }
    }
    // This does not depend on the Exif data: a file without a readable IFD0 still gets its XMP
    // packets and JFIF densities adjusted.
    uprightXmp(root);
    if (turn.transpose) {
        transposeJfifDensity(root);
    }
}

}  // namespace jpegnorm
