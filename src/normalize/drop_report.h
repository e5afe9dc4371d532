#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jpegnorm {

class Node;

// One kind of thing normalising left out: how many of it went and the bytes
// they took in the input.
struct DroppedKind {
    // A segment by its marker's name ("APP0" to "APP15", "COM", "0xFFnn" for
    // others), kDroppedBytes for bytes between segments, or a part of the Exif
    // data (kDroppedIfd1, kDroppedGps, kDroppedMakerNote, an entry's name).
    std::string kind;
    // What people call it ("IPTC", "XMP", "thumbnail"), for reports that a
    // person reads; one kind may hold things of several names (an APP1 is
    // XMP or a second Exif segment), each listed on its own.
    std::string name;
    // The kind of `--keep` that would have kept it (kKeptByXmp ...), empty
    // when none does (stray bytes, a second Exif segment, what `--drop`
    // asked for).
    std::string keptBy;
    std::size_t count = 0;
    std::size_t bytes = 0;
    // Where it went from, for the parts of blocks that stay: the image (0 the
    // primary, then the further MPF images in their order) and the block
    // ("Exif", "XMP", "IPTC"); empty for the primary image's segments and
    // Exif parts.
    std::size_t image = 0;
    std::string block;
    // Left out because a kind of personal data was chosen, not by the rules
    // of the normal form: what a search for those kinds finds.
    bool chosen = false;
};

// The names `--keep` takes for the kinds normalising drops by default.
inline constexpr std::string_view kKeptByXmp = "xmp";
inline constexpr std::string_view kKeptByIptc = "iptc";
inline constexpr std::string_view kKeptByComment = "comment";
inline constexpr std::string_view kKeptByThumbnail = "thumbnail";
inline constexpr std::string_view kKeptByApp = "app";

// What a normalisation left out. `dropped` lists the segments and bytes
// between them in the order first met in the input, then the parts of the
// Exif data.
struct NormalizeReport {
    std::vector<DroppedKind> dropped;
    std::size_t thumbnailBytes = 0;  // of the JPEG thumbnail of a dropped IFD1
    // The line that refuses the file ("cannot remove gps from XMP") when a
    // kind chosen cannot be removed safely from a block that may hold it:
    // the tree is then not to be written.
    std::string refusal;
    // A name of the creator went (Artist, dc:creator, By-line): attribution
    // the caller may have meant to keep.
    bool creatorRemoved = false;
    // Application segments that --keep app asked for and that went because
    // no rule reads them while a kind is dropped (`APP6 "GoPro"`).
    std::vector<std::string> keptSegmentsTaken;
};

inline constexpr std::string_view kDroppedBytes = "bytes";  // fill and stray bytes
inline constexpr std::string_view kDroppedIfd1 = "IFD1";    // each directory behind IFD0
inline constexpr std::string_view kDroppedGps = "GPS";      // the GPS pointer with its IFD
inline constexpr std::string_view kDroppedMakerNote = "MakerNote";
// Entries by their Exif names.
inline constexpr std::string_view kDroppedCameraOwnerName = "CameraOwnerName";
inline constexpr std::string_view kDroppedBodySerialNumber = "BodySerialNumber";
inline constexpr std::string_view kDroppedLensSerialNumber = "LensSerialNumber";
inline constexpr std::string_view kDroppedCameraSerialNumber = "CameraSerialNumber";

// The report's name of a segment or run of bytes at the top of the tree.
std::string droppedKindOf(const Node& node);

// What people call a segment or run of bytes at the top of the tree, and the
// `--keep` kind that keeps it.
struct DroppedName {
    std::string_view name;
    std::string_view keptBy;
};
DroppedName droppedNameOf(const Node& node);
// The same for a part of the Exif data, by its report kind.
DroppedName droppedNameOfExifPart(std::string_view kind);

// Collects, during one normalisation, what each rule leaves out. Each rule
// tells it before the node is freed, since only the node can give its size.
class DropRecorder {
  public:
    // `root` as the pass finds it: the order of its children is the order of
    // the report.
    explicit DropRecorder(const Node& root);

    // A child of the root that goes: a segment, fill bytes or stray bytes.
    void segment(Node& node);
    // A segment that goes because a kind of personal data was chosen.
    void chosenSegment(Node& node);
    // A part of the Exif data that goes, with the bytes it took; every part
    // but IFD1 goes by a kind chosen.
    void exifPart(std::string_view kind, std::size_t bytes);
    // A part of a block that stays (a property of an XMP packet, an IPTC
    // dataset), or of the Exif data of a further image, with where it was.
    void blockPart(std::size_t image, std::string_view block, std::string_view kind,
                   std::size_t bytes);
    // Until changed, Exif parts are told as parts of `block` of `image`.
    void setExifPlace(std::size_t image, std::string_view block);
    // The JPEG thumbnail of a directory that goes.
    void thumbnail(std::size_t bytes);

    NormalizeReport take();

  private:
    struct Event {
        std::size_t position;  // of the node among the root's children in the input
        std::string kind;
        DroppedName name;
        std::size_t bytes;
        std::size_t image = 0;
        std::string block;
        bool chosen = false;
    };
    std::size_t positionOf(const Node& node) const;

    // The root's children in the input, sorted by address, with their places.
    std::vector<std::pair<const Node*, std::size_t>> positions_;
    std::vector<Event> events_;
    std::size_t thumbnailBytes_ = 0;
    std::size_t exifImage_ = 0;
    std::string exifBlock_;
};

}  // namespace jpegnorm
