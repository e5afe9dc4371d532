/*
 * Measures how many bytes the children of a JPEG's root node take up once written, and reads or
 * rewrites the offsets and sizes that the MP Index in an MPF segment gives for the images of the
 * file. Both rewriting functions patch a copy of the segment body through one shared walk over the
 * entries, then swap a new node into the tree. Normalising takes the distance from MP header to
 * trailer before it edits anything, takes it again once sizes are final, and passes the difference
 * as the shift.
 */
#include "normalize/mpf.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

#include "exif/mp_index.h"
#include "exif/tiff_layout.h"
#include "jpeg/markers.h"

namespace jpegnorm {

namespace {

// A marker that stands alone: SOI, EOI, RSTn, TEM (T.81 B.1.1.3 and table B.1).
bool standsAlone(std::uint16_t code) {
    constexpr std::uint16_t kMarkerTem = 0xFF01;
    return code == kMarkerSoi || code == kMarkerEoi || code == kMarkerTem ||
           (code >= kMarkerRst0 && code <= kMarkerRst7);
}

// The bytes a child of the root writes: raw data as it stands, a marker
// alone, a segment with its marker and length field.
std::int64_t writtenSize(Node& node) {
    if (node.code == 0) {
        return static_cast<std::int64_t>(node.size());
    }
    // A stand-alone code that still carries data or a length field is counted as a segment below.
    if (standsAlone(node.code) && node.size() == 0 && !node.hasLengthField) {
        return 2;
    }
    return 2 + node.length();
}

// Calls `visit` with the body position of each data offset field, its value
// and the size the entry gives.
bool forEachDataOffset(const Node& mpf,
                       const std::function<void(std::int64_t, std::uint32_t, std::uint32_t)>& visit,
                       std::uint8_t& byteOrder) {
    const std::optional<MpIndex> index = readMpIndex({mpf.data(), mpf.size()});
    if (!index) {
        return false;
    }
    // Set before the first visit, because the visitors that write fields capture this variable by
    // reference and use it at once.
    byteOrder = index->byteOrder;
    for (const MpEntry& entry : index->entries) {
        visit(entry.offsetAt, entry.offset, entry.size);
    }
    return true;
}

}  // namespace

std::optional<std::int64_t> bytesFromMpHeaderToTrailer(Node& root, const Node& mpf) {
    Node::Children& children = root.children();
    const auto at = std::find_if(children.begin(), children.end(),
                                 [&](const auto& child) { return child.get() == &mpf; });
    if (at == children.end()) {
        return std::nullopt;
    }
    // Offsets count from the MP header, which follows the identifier, so only the part of the body
    // behind the identifier belongs to the distance.
    std::int64_t total = static_cast<std::int64_t>(mpf.size()) - kMpfIdentifierSize;
    for (auto it = std::next(at); it != children.end(); ++it) {
        if (!*it) {
            continue;
        }
        total += writtenSize(**it);
        // Tested after the addition, so EOI's own two bytes are in the total and the result points
        // at the first byte behind it.
        if ((*it)->code == kMarkerEoi) {
            return total;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> firstFurtherImageOffset(const Node& mpf) {
    std::optional<std::int64_t> first;
    std::uint8_t byteOrder;
    const bool read = forEachDataOffset(
        mpf,
        [&](std::int64_t, std::uint32_t offset, std::uint32_t) {
            // Offset 0 marks the primary image or an empty slot. Offsets 0, 9000 and 7000 give
            // 7000.
            if (offset != 0 && (!first || offset < *first)) {
                first = offset;
            }
        },
        byteOrder);
    return read ? first : std::nullopt;
}

std::optional<std::int64_t> primaryImageSize(Node& root) {
    std::int64_t total = 0;
    for (const std::unique_ptr<Node>& child : root.children()) {
        if (!child) {
            continue;
        }
        total += writtenSize(*child);
        if (child->code == kMarkerEoi) {
            return total;
        }
    }
    return std::nullopt;
}

namespace {

bool replaceSegment(Node& root, Node& mpf, const std::vector<std::uint8_t>& bytes) {
    for (std::unique_ptr<Node>& child : root.children()) {
        if (child.get() == &mpf) {
            auto replacement = std::make_unique<Node>(mpf.code);
            replacement->hasLengthField = true;
            replacement->appendData(bytes.data(), bytes.size());
            replacement->setParent(&root);
            // The assignment destroys the old node: `mpf` and any other pointer to it dangle from
            // here on.
            child = std::move(replacement);
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::vector<MpImage>> mpImages(const Node& mpf) {
    std::vector<MpImage> images;
    std::uint8_t byteOrder = 0;
    const bool read = forEachDataOffset(
        mpf,
        [&](std::int64_t, std::uint32_t offset, std::uint32_t size) {
            // Empty slots are listed too, so positions here match the entries that setMpImages
            // walks.
            images.push_back({offset, size});
        },
        byteOrder);
    if (!read) {
        return std::nullopt;
    }
    return images;
}

bool setMpImages(Node& root, Node& mpf, const std::vector<MpImage>& images) {
    std::vector<std::uint8_t> bytes(mpf.data(), mpf.data() + mpf.size());
    std::uint8_t byteOrder = 0;
    std::size_t index = 0;
    bool fits = true;
    const bool read = forEachDataOffset(
        mpf,
        [&](std::int64_t field, std::uint32_t, std::uint32_t) {
            // More entries than images fails here; more images than entries fails in the final
            // comparison of `index`.
            if (index >= images.size()) {
                fits = false;
                return;
            }
            const MpImage& image = images[index++];
            constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
            // Checked while still 64 bits wide: cast first, 4294967296 would wrap to 0 and mark
            // the primary image.
            if (image.offset < 0 || image.offset > kMax || image.size < 0 || image.size > kMax) {
                fits = false;
                return;
            }
            putU32(bytes, field, static_cast<std::uint32_t>(image.offset), byteOrder);
            // `field` is where the offset lies; taking off its place within the entry gives the
            // entry's start, from which the size is reached.
            putU32(bytes, field - kDataOffsetInMpEntry + kSizeInMpEntry,
                   static_cast<std::uint32_t>(image.size), byteOrder);
        },
        byteOrder);
    // The replacement comes last in the chain, so a failed check short-circuits before the tree is
    // touched.
    return read && fits && index == images.size() && replaceSegment(root, mpf, bytes);
}

bool shiftMpfImageOffsets(Node& root, Node& mpf, std::int64_t shift,
                          std::optional<std::int64_t> primarySize) {
    std::vector<std::uint8_t> bytes(mpf.data(), mpf.data() + mpf.size());
    bool fits = true;
    std::uint8_t byteOrder = 0;
    const bool read = forEachDataOffset(
        mpf,
        [&](std::int64_t field, std::uint32_t offset, std::uint32_t size) {
            // An entry of size 0 at offset 0 lists no image (a slot the
            // writer left empty): it stays as it is.
            if (offset == 0 && size == 0) {
                return;
            }
            // CIPA DC-007 5.2.3.3.3: the first image's offset is 0; it starts
            // the file, and its size is that of the primary image as written.
            if (offset == 0) {
                // Without a given size the entry keeps the one it has.
                if (primarySize) {
                    if (*primarySize <= 0 ||
                        *primarySize > std::numeric_limits<std::uint32_t>::max()) {
                        fits = false;
                        return;
                    }
                    putU32(bytes, field - kDataOffsetInMpEntry + kSizeInMpEntry,
                           static_cast<std::uint32_t>(*primarySize), byteOrder);
                }
                return;
            }
            // The sum is 64-bit, so a negative shift cannot wrap. With 5000 bytes to the trailer
            // before and 3800 now, the shift is -1200 and offset 5000 becomes 3800.
            const std::int64_t moved = offset + shift;
            // A result of 0 is refused as well, since it would turn a further image into the
            // primary one.
            if (moved <= 0 || moved > std::numeric_limits<std::uint32_t>::max()) {
                fits = false;
                return;
            }
            putU32(bytes, field, static_cast<std::uint32_t>(moved), byteOrder);
        },
        byteOrder);
    // One entry out of range discards the whole patched copy, so offsets are never moved in part.
    if (!read || !fits) {
        return false;
    }
    for (std::unique_ptr<Node>& child : root.children()) {
        if (child.get() == &mpf) {
            auto replacement = std::make_unique<Node>(mpf.code);
            replacement->hasLengthField = true;
            replacement->appendData(bytes.data(), bytes.size());
            replacement->setParent(&root);
            // Frees the node `mpf` refers to; a caller must not use its reference after true is
            // returned.
            child = std::move(replacement);
            return true;
        }
    }
    return false;
}

}  // namespace jpegnorm
