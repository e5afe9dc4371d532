#include "normalize/normalize.h"

#include <algorithm>
#include <iterator>
#include <typeinfo>

#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "exif/directory_layout.h"
#include "exif/makernote.h"
#include "jpeg/markers.h"
#include "jpeg/scanner.h"
#include "normalize/chosen_kinds.h"
#include "normalize/colour_markers.h"
#include "normalize/drop_report.h"
#include "normalize/frame_info.h"
#include "normalize/mpf.h"
#include "normalize/picture_segments.h"
#include "normalize/privacy_blocks.h"
#include "normalize/table_segments.h"

namespace jpegnorm {

namespace {

bool isApplicationSegment(std::uint16_t code) {
    return code >= kMarkerApp0 && code <= kMarkerApp15;
}

// What the walk knows when it looks at a child.
struct Position {
    bool afterExifApp1 = false;
    bool afterFirstScan = false;  // an SOS has been met
    bool keepColourMarkers = false;
    const PictureSegments* picture = nullptr;  // what the picture needs, set by normalize
    const Options* options = nullptr;          // what the caller chose to keep or leave out
    PrivacyChoice privacy;                     // the personal data `options` leaves out
    bool keepThumbnail = false;                // as `options` says, unless the picture turns
};

// The APP1 segments that hold Exif data: parsed, or kept as they stand when
// their directories cannot be read. Any other APP1 (XMP, for instance) is a
// generic segment node.
bool isExifData(const Node& node) {
    return dynamic_cast<const ExifSegment*>(&node) != nullptr ||
           dynamic_cast<const UnparsedExifSegment*>(&node) != nullptr;
}

// Whether the caller chose to keep the kind of `node`, one that the rules
// would drop. Exif data other than the first is never kept: readers take one.
bool chosenToKeep(const Node& node, const Position& at) {
    const Options& options = *at.options;
    if (isXmpPacketSegment(node) || isXmpExtensionSegment(node)) {
        return options.keepXmp;
    }
    if (isJfxxSegment(node)) {
        return at.keepThumbnail;
    }
    switch (node.code) {
        case kMarkerApp13:
            return options.keepIptc;
        case kMarkerCom:
            return options.keepComment;
        default:
            break;
    }
    return options.keepApp && isApplicationSegment(node.code) && !isExifData(node);
}

// An application segment that no rule of this pass reads: not Exif data, XMP,
// IPTC, nor the JFIF, JFXX or Adobe markers (whose fields hold no personal
// data). A maker's block (GoPro's APP6, a camera's APP3) may hold a serial
// number, an owner or a position in a form only its maker knows.
bool isUnreadSegment(const Node& node) {
    return isApplicationSegment(node.code) && !isExifData(node) && !isXmpPacketSegment(node) &&
           !isXmpExtensionSegment(node) && node.code != kMarkerApp13 && !isJfifSegment(node) &&
           !isJfxxSegment(node) && !isAdobeSegment(node);
}

// A comment is the words of whoever wrote it, and application segments the
// tool does not read may hold anything (a camera's serial number): neither
// can be edited, so a kind that may be in them takes them out, whatever
// --keep says.
bool takenByChoice(const Node& node, const Position& at) {
    const PrivacyChoice& privacy = at.privacy;
    if (node.code == kMarkerCom && (privacy.owner || privacy.all)) {
        return true;
    }
    if (privacy.all) {
        return isApplicationSegment(node.code) && !isXmpPacketSegment(node) &&
               !isXmpExtensionSegment(node) && node.code != kMarkerApp13 &&
               !(isJfxxSegment(node) && at.keepThumbnail);
    }
    // A thermal record is picture, as the default keeps it: what it holds of
    // a kind cannot be cut out, so that kind refuses the file (normalize).
    if (at.picture->carriesThermalRecord()) {
        return false;
    }
    return privacy.any() && isUnreadSegment(node);
}

// A segment as a person finds it: its marker and the identifier its body
// opens with, printable ASCII up to the first NUL (`APP6 "GoPro"`).
std::string segmentLabel(const Node& node) {
    std::string label = droppedKindOf(node);
    std::string identifier;
    for (std::size_t i = 0; i < node.size() && i < 32; ++i) {
        const std::uint8_t c = node.data()[i];
        if (c == 0 || c < 0x20 || c > 0x7E) {
            break;
        }
        identifier += static_cast<char>(c);
    }
    if (!identifier.empty()) {
        label += " \"" + identifier + "\"";
    }
    return label;
}

// Whether a child other than the first Exif APP1 stays. Before it only
// metadata (APPn, COM) and stray bytes go: tables, frame, scans, restart
// markers and everything else the decoder reads stay in their order. After
// it, every other APP1 segment (Exif data or not), APP13 and APP14 go.
bool keeps(const Node& node, const Position& at) {
    if (at.keepColourMarkers && (isJfifSegment(node) || isAdobeSegment(node))) {
        return true;
    }
    if (at.picture->contains(node)) {
        return true;
    }
    if (takenByChoice(node, at)) {
        return false;
    }
    if (chosenToKeep(node, at)) {
        return true;
    }
    // A JFXX extension holds a thumbnail only: it goes as the EXIF one does.
    if (isJfxxSegment(node)) {
        return false;
    }
    switch (node.code) {
        case kMarkerApp1:
        case kMarkerApp13:
        case kMarkerApp14:
            return false;
        case kMarkerCom:
            return at.afterExifApp1;
        case 0:
            // Raw bytes before the first scan belong to no segment; from the
            // first SOS on they are entropy-coded data.
            return at.afterExifApp1 || at.afterFirstScan;
        default:
            return at.afterExifApp1 || !isApplicationSegment(node.code);
    }
}

// A run of bytes between markers, as the scanner makes it: no marker, no
// children, no type of its own.
bool isRawRun(const Node& node) {
    return node.code == 0 && node.childCount() == 0 && typeid(node) == typeid(Node);
}

// Two runs that a dropped segment separated are one run in the output: the
// bytes are written back to back, and a reader finds no marker between them.
// Joined here, the normalised tree is the tree its output parses to.
void joinAdjacentRawRuns(Node::Children& children) {
    Node::Children joined;
    joined.reserve(children.size());
    for (std::unique_ptr<Node>& child : children) {
        if (!joined.empty() && isRawRun(*child) && isRawRun(*joined.back())) {
            joined.back()->appendData(child->data(), child->size());
            continue;
        }
        joined.push_back(std::move(child));
    }
    children = std::move(joined);
}

bool isDirectory(const std::unique_ptr<Node>& child) {
    return dynamic_cast<Ifd*>(child.get()) != nullptr;
}

// The thumbnail a directory of the main chain locates: the
// JPEGInterchangeFormat entry carries its bytes (Exif 2.32 4.5.5).
std::size_t thumbnailBytesOf(Ifd& ifd) {
    std::size_t bytes = 0;
    for (const std::unique_ptr<Node>& child : ifd.children()) {
        const auto* entry = dynamic_cast<const IfdEntry*>(child.get());
        if (entry != nullptr && entry->tag == kTagJpegInterchangeFormat) {
            bytes += entry->size();
        }
    }
    return bytes;
}

// Leaves the EXIF segment with IFD0 alone, or with the directories of its
// main chain when `keepChain` (IFD1 and the thumbnail it locates): the gap
// node (bytes between the TIFF header and IFD0) goes, since nothing refers to
// its bytes once the offsets are recomputed. Returns IFD0, or null (the
// segment unchanged) when the segment holds no directory.
Ifd* keepOnlyIfd0(Node& app1, bool keepChain, DropRecorder& drops) {
    Node::Children& children = app1.children();
    const auto first = std::find_if(children.begin(), children.end(), isDirectory);
    if (first == children.end()) {
        return nullptr;
    }
    auto* ifd0 = static_cast<Ifd*>(first->get());
    Node::Children kept;
    for (std::unique_ptr<Node>& child : children) {
        if (!isDirectory(child)) {
            continue;
        }
        if (child.get() == ifd0 || keepChain) {
            kept.push_back(std::move(child));
            continue;
        }
        auto& further = static_cast<Ifd&>(*child);
        drops.exifPart(kDroppedIfd1, static_cast<std::size_t>(further.length()));
        drops.thumbnail(thumbnailBytesOf(further));
    }
    children = std::move(kept);
    return ifd0;
}

// Fill bytes whose marker goes, or that precede no marker that stays.
void dropFill(Node::Children& fill, DropRecorder& drops) {
    for (const std::unique_ptr<Node>& run : fill) {
        if (run) {
            drops.segment(*run);
        }
    }
    fill.clear();
}

bool hasExifData(Node& root) {
    const Node::Children& children = root.children();
    return std::any_of(children.begin(), children.end(),
                       [](const auto& child) { return child && isExifData(*child); });
}

// Puts the first Exif APP1 right behind SOI (Exif 2.32 4.5.4), or first when
// the tree does not start with SOI, and behind it the segments of the picture
// that stood before it: the ICC profile's chunks first, in chunk order
// (ICC.1 B.4), then the others in their order.
void placeApp1(Node::Children& children, std::unique_ptr<Node> app1, Node::Children moved) {
    std::stable_sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) {
        const bool aIcc = isIccProfileSegment(*a), bIcc = isIccProfileSegment(*b);
        if (aIcc != bIcc) {
            return aIcc;
        }
        return aIcc && iccChunkNumber(*a) < iccChunkNumber(*b);
    });
    const bool startsWithSoi = !children.empty() && children.front()->code == kMarkerSoi;
    auto at = children.begin() + (startsWithSoi ? 1 : 0);
    if (app1) {
        at = children.insert(at, std::move(app1)) + 1;
    }
    children.insert(at, std::make_move_iterator(moved.begin()),
                    std::make_move_iterator(moved.end()));
}

// The MPF segment of the primary image and the bytes from its MP header to the
// trailer in the input, taken before anything changes.
struct MpfPlacement {
    Node* segment = nullptr;
    std::int64_t bytesToTrailer = 0;
};

// The bytes an EXIF segment took in the input, marker included: the tree
// lays Exif data out afresh, so its length() is the output's.
std::int64_t inputSizeOf(ExifSegment& exif) {
    return 2 + (exif.inputLength != 0 ? std::int64_t{exif.inputLength} : exif.length());
}

// Taken from the tree as parsed, wherever the MPF segment stands: before the
// Exif APP1 (which then lies between it and EOI) as behind it.
MpfPlacement findMpf(Node& root) {
    MpfPlacement placement;
    const Node::Children& children = root.children();
    const auto mpf = std::find_if(children.begin(), children.end(),
                                  [](const auto& child) { return child && isMpfSegment(*child); });
    if (mpf == children.end()) {
        return placement;
    }
    const std::optional<std::int64_t> distance = bytesFromMpHeaderToTrailer(root, **mpf);
    if (!distance) {
        return placement;
    }
    placement.segment = mpf->get();
    placement.bytesToTrailer = *distance;
    for (auto it = std::next(mpf); it != children.end(); ++it) {
        if (!*it) {
            continue;
        }
        if ((*it)->code == kMarkerEoi) {
            break;
        }
        if (auto* exif = dynamic_cast<ExifSegment*>(it->get())) {
            placement.bytesToTrailer += inputSizeOf(*exif) - (2 + exif->length());
        }
    }
    return placement;
}

// CIPA DC-007 5.2.3.3: the further images must be found where they now lie.
void relocateMpfImages(Node& root, const MpfPlacement& placement) {
    if (placement.segment == nullptr) {
        return;
    }
    const std::optional<std::int64_t> distance =
        bytesFromMpHeaderToTrailer(root, *placement.segment);
    if (distance) {
        shiftMpfImageOffsets(root, *placement.segment, *distance - placement.bytesToTrailer,
                             primaryImageSize(root));
    }
}

std::uint16_t entryTag(const Node& node) {
    return static_cast<const IfdEntry&>(node).tag;
}

bool isEntry(const Node& node) {
    return dynamic_cast<const IfdEntry*>(&node) != nullptr;
}

void setToOneLong(IfdEntry& entry, std::uint32_t value) {
    entry.type = kTypeLong;
    entry.values = IfdValues(kTypeLong);
    entry.values.append(value);
}

}  // namespace

NormalizeReport normalize(Node& root, const Options& options, const NormalizeFlags& flags) {
    // A file without Exif data is not this tool's to reshape: it is written
    // back as it was read, its other metadata (XMP, ICC, comments) included.
    if (!hasExifData(root)) {
        return {};
    }
    DropRecorder drops(root);
    Position at;
    at.keepColourMarkers = colourDependsOnMarkers(root);
    const PictureSegments picture(root);
    at.picture = &picture;
    at.options = &options;
    at.privacy = privacyChoiceOf(options);
    at.keepThumbnail = options.keepThumbnail && !flags.pictureTurns;
    const MpfPlacement mpf = findMpf(root);
    Node::Children kept;
    kept.reserve(root.childCount());
    Node::Children moved;  // segments of the picture that stood before the Exif APP1
    std::unique_ptr<Node> app1;
    Ifd* ifd0 = nullptr;
    Node* exif = nullptr;  // the Exif APP1 that holds `ifd0`
    std::vector<std::string> unreadKept;  // asked for by --keep app, taken by a kind
    // Fill bytes share the fate of the marker they precede: kept before it,
    // dropped with it, so that they never end up before bytes that are not a
    // marker. Those before a segment that moves up (the Exif APP1, the
    // picture's segments that stood before it) go, as stray bytes there do.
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
        if (!at.afterExifApp1 && isExifData(*child)) {
            dropFill(fill, drops);
            at.afterExifApp1 = true;
            if (dynamic_cast<UnparsedExifSegment*>(child.get()) != nullptr) {
                // Its offsets are the input's: only its bytes as they stand
                // keep them valid, so it leads unchanged.
                app1 = std::move(child);
                continue;
            }
            ifd0 = keepOnlyIfd0(*child, at.keepThumbnail, drops);
            // Exif data without IFD0 cannot be written as a valid TIFF structure.
            if (ifd0 != nullptr) {
                exif = child.get();
                app1 = std::move(child);
            } else {
                drops.segment(*child);
            }
            continue;
        }
        if (!at.afterExifApp1 && picture.contains(*child)) {
            moved.push_back(std::move(child));
        } else if (keeps(*child, at)) {
            std::move(fill.begin(), fill.end(), std::back_inserter(kept));
            kept.push_back(std::move(child));
        } else if (takenByChoice(*child, at)) {
            if (isUnreadSegment(*child) && chosenToKeep(*child, at)) {
                unreadKept.push_back(segmentLabel(*child));
            }
            drops.chosenSegment(*child);
        } else {
            drops.segment(*child);
        }
        dropFill(fill, drops);
    }
    // Fill bytes at the end precede no marker: raw bytes like any other.
    if (!fill.empty() && keeps(*fill.front(), at)) {
        std::move(fill.begin(), fill.end(), std::back_inserter(kept));
    }
    dropFill(fill, drops);
    placeApp1(kept, std::move(app1), std::move(moved));
    root.children() = std::move(kept);

    mergeTableSegments(root, kMarkerDqt, &drops);
    mergeTableSegments(root, kMarkerDht, &drops);
    // After the merge, which drops the fill bytes of each segment it merges
    // away: joined earlier, they would stay behind in a stray run.
    joinAdjacentRawRuns(root.children());

    if (ifd0 != nullptr) {
        if (dropsGps(options)) {
            dropGpsDirectory(*ifd0, &drops);
        }
        if (dropsMakerNote(options)) {
            dropMakerNote(*ifd0, &drops);
        }
        if (dropsSerialNumbers(options)) {
            dropSerialNumbers(*ifd0, &drops);
        }
        dropPrivateEntries(*ifd0, at.privacy, &drops);
        // IFD1 stays with the thumbnail: what the kinds name goes from its
        // own entries too.
        for (const std::unique_ptr<Node>& directory : exif->children()) {
            auto* ifd1 = dynamic_cast<Ifd*>(directory.get());
            if (ifd1 == nullptr || ifd1 == ifd0) {
                continue;
            }
            drops.setExifPlace(0, "IFD1");
            if (dropsGps(options)) {
                dropGpsDirectory(*ifd1, &drops);
            }
            if (dropsMakerNote(options)) {
                dropMakerNote(*ifd1, &drops);
            }
            if (dropsSerialNumbers(options)) {
                dropSerialNumbers(*ifd1, &drops);
            }
            dropPrivateThumbnailEntries(*ifd1, at.privacy, &drops);
            drops.setExifPlace(0, {});
        }
        // TIFF 6.0 section 2 asks the same order of IFD1 when it stays.
        for (const std::unique_ptr<Node>& directory : exif->children()) {
            sortEntries(static_cast<Ifd&>(*directory));
        }
        // T.81 B.2.2: Y 0 means the number of lines comes later, in a DNL
        // segment; the frame then does not give the image size.
        FrameFields frame;
        if (firstFrame(root, frame) && frame.width != 0 && frame.height != 0) {
            setPixelDimensions(*ifd0, frame.width, frame.height);
        }
        // The directories are final: a MakerNote that has to move takes its
        // new offsets here, so that the tree is what the output holds.
        if (auto* segment = dynamic_cast<ExifSegment*>(exif)) {
            settleMakerNotes(*segment);
        }
    }
    std::string refusal;
    // Published, the record's sensor serial numbers would leak; dropped,
    // the picture would lose its thermal data. Neither is allowed.
    if (at.privacy.serial && !at.privacy.all && picture.carriesThermalRecord()) {
        refusal = "cannot remove serial from the InfiRay thermal record";
    }
    if (refusal.empty()) {
        refusal = removeFromKeptBlocks(root, options, drops);
    }
    // Last: every size between the MP header and EOI is final now.
    relocateMpfImages(root, mpf);
    if (refusal.empty()) {
        refusal = removeFromFurtherImages(root, options, drops);
    }
    NormalizeReport report = drops.take();
    report.refusal = std::move(refusal);
    report.keptSegmentsTaken = std::move(unreadKept);
    // TIFF Artist, Microsoft's XPAuthor, IPTC By-line and the XMP forms of
    // them (dc:creator, tiff:Artist) name who made the picture.
    report.creatorRemoved =
        std::any_of(report.dropped.begin(), report.dropped.end(), [](const DroppedKind& d) {
            const std::string_view kind = d.kind;
            return d.chosen && (kind == "Artist" || kind == "XPAuthor" || kind == "By-line" ||
                                kind.ends_with(":creator") || kind.ends_with(":Artist"));
        });
    return report;
}

void dropGpsDirectory(Ifd& ifd0, DropRecorder* drops) {
    std::erase_if(ifd0.children(), [drops](const std::unique_ptr<Node>& child) {
        const bool gps = child && isEntry(*child) && entryTag(*child) == kTagGpsIfdPointer;
        if (gps && drops != nullptr) {
            drops->exifPart(kDroppedGps, static_cast<std::size_t>(child->length()));
        }
        return gps;
    });
}

namespace {

// The Exif IFD that `ifd0` points to, or null.
Ifd* exifIfdOf(Ifd& ifd0) {
    for (const std::unique_ptr<Node>& child : ifd0.children()) {
        const auto* pointer = dynamic_cast<const IfdEntry*>(child.get());
        if (pointer != nullptr && pointer->tag == kTagExifIfdPointer && pointer->childCount() > 0) {
            return dynamic_cast<Ifd*>(pointer->childAt(0));
        }
    }
    return nullptr;
}

// Removes the entries of IFD0 and of its Exif IFD that `named` gives a report
// name, telling `drops` each one by that name.
template <typename Named>
void dropEntries(Ifd& ifd0, DropRecorder* drops, Named named) {
    Ifd* exifIfd = exifIfdOf(ifd0);
    for (Ifd* ifd : {&ifd0, exifIfd}) {
        if (ifd == nullptr) {
            continue;
        }
        std::erase_if(ifd->children(), [&](const std::unique_ptr<Node>& child) {
            if (!child || !isEntry(*child)) {
                return false;
            }
            const std::string_view kind = named(entryTag(*child));
            if (kind.empty()) {
                return false;
            }
            if (drops != nullptr) {
                drops->exifPart(kind, static_cast<std::size_t>(child->length()));
            }
            return true;
        });
    }
}

}  // namespace

void dropMakerNote(Ifd& ifd0, DropRecorder* drops) {
    dropEntries(ifd0, drops, [](std::uint16_t tag) {
        return tag == kTagMakerNote ? kDroppedMakerNote : std::string_view();
    });
}

void dropSerialNumbers(Ifd& ifd0, DropRecorder* drops) {
    dropEntries(ifd0, drops, [](std::uint16_t tag) {
        switch (tag) {
            case kTagCameraOwnerName:
                return kDroppedCameraOwnerName;
            case kTagBodySerialNumber:
                return kDroppedBodySerialNumber;
            case kTagLensSerialNumber:
                return kDroppedLensSerialNumber;
            case kTagCameraSerialNumber:
                return kDroppedCameraSerialNumber;
            default:
                return std::string_view();
        }
    });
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
