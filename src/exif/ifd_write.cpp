// Writing directories back as a TIFF 6.0 structure with every offset computed
// afresh. A directory written from S occupies S to S + length():
//   entry count, records, next-IFD offset,
//   value area: the out-of-line value blocks, in entry order, each made even,
//   tail area: thumbnail bytes and sub-directories, in entry order.
// The whole extent is first reserved with zeros, so every byte not written
// later (unused value-field bytes) is 0, and then filled by seeking. Every
// size the writing needs is taken once, by the layout, before the first byte
// is written (directory_layout.h); an entry's values are one block, so its
// length is its count times its element size.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "exif/directory_layout.h"
#include "exif/exif_constants.h"
#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "exif/ifd_record.h"
#include "io/output_stream.h"

namespace jpegnorm {

namespace {

enum class EntryKind { ThumbnailLocation, ThumbnailLength, DirectoryPointer, Ordinary };

// Whether the directory holding `entry` carries a thumbnail: the parse makes
// the location entry only together with its length.
bool besideThumbnail(const IfdEntry& entry) {
    const Node* directory = entry.parent();
    if (directory == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < directory->childCount(); ++i) {
        const auto* sibling = dynamic_cast<const IfdEntry*>(directory->childAt(i));
        if (sibling != nullptr && sibling->tag == kTagJpegInterchangeFormat) {
            return true;
        }
    }
    return false;
}

EntryKind kindOf(const IfdEntry& entry) {
    if (entry.tag == kTagJpegInterchangeFormat) {
        return EntryKind::ThumbnailLocation;
    }
    // A length without the thumbnail's offset names no bytes: it is written
    // back as the value it holds.
    if (entry.tag == kTagJpegInterchangeFormatLength && besideThumbnail(entry)) {
        return EntryKind::ThumbnailLength;
    }
    return isDirectoryPointerTag(entry.tag) ? EntryKind::DirectoryPointer : EntryKind::Ordinary;
}

// TIFF 6.0 section 2: out-of-line values begin on a word boundary, so blocks
// above four bytes are made even. Counts of four or less stay as they are.
std::int64_t madeEven(std::int64_t count) {
    return count > kInlineValueSize && count % 2 != 0 ? count + 1 : count;
}

// Whether the entry's data goes outside its record, given its length(): the
// thumbnail always does, whatever its size.
bool placedOutside(EntryKind kind, std::int64_t length) {
    return kind == EntryKind::ThumbnailLocation ||
           (kind != EntryKind::ThumbnailLength && length > kInlineValueSize);
}

// The entries of a directory; any other child would be no TIFF field.
std::vector<IfdEntry*> entriesOf(Node& directory) {
    std::vector<IfdEntry*> entries;
    entries.reserve(directory.childCount());
    for (auto& child : directory.children()) {
        if (auto* entry = dynamic_cast<IfdEntry*>(child.get())) {
            entries.push_back(entry);
        }
    }
    return entries;
}

std::uint32_t offsetFrom(std::int64_t base, std::int64_t position) {
    return static_cast<std::uint32_t>(position - base);
}

void writeZeros(OutputStream& stream, std::int64_t count) {
    static constexpr std::uint8_t kZeros[512] = {};
    while (count > 0) {
        const std::int64_t chunk = std::min<std::int64_t>(count, sizeof kZeros);
        stream.writeBytes(kZeros, static_cast<std::size_t>(chunk));
        count -= chunk;
    }
}

// The bytes before a MakerNote that put it back at its input offset.
std::int64_t paddingOf(const IfdEntry& entry) {
    return entry.makerNote ? entry.makerNote->padding : 0;
}

// A MakerNote laid out by the layout: its values are written as one block
// with what lies behind its count.
bool isPlacedMakerNote(const IfdEntry& entry) {
    return entry.makerNote && entry.values.length() > kInlineValueSize;
}

// length() of an entry that is neither a thumbnail entry nor a pointer.
std::int64_t ordinaryLength(const IfdEntry& entry) {
    if (isPlacedMakerNote(entry)) {
        return madeEven(paddingOf(entry) + entry.values.length() +
                        static_cast<std::int64_t>(entry.makerNote->beyondCount.size()));
    }
    return madeEven(entry.values.length());
}

// How the layout treats the paddings of MakerNotes.
enum class Placement {
    AsSet,           // as the last layout of the segment left them
    AtInputOffsets,  // each where its input offset says, when the layout has not passed it
    WhereLaidOut,    // none: each where the layout puts it
};

// The sizes of `node`, to be written at `start` (an offset from the TIFF
// header; it matters only for placing MakerNotes). Mirrors DirectoryWriter:
// the value area in entry order, then the tail area in entry order.
DirectorySizes layOut(Node& node, std::int64_t start, Placement placement) {
    DirectorySizes sizes;
    sizes.node = &node;
    if (dynamic_cast<Ifd*>(&node) == nullptr) {
        sizes.length = node.length();
        return sizes;
    }
    sizes.isDirectory = true;
    sizes.entries = entriesOf(node);
    const std::size_t count = sizes.entries.size();
    sizes.entryLengths.assign(count, 0);
    std::int64_t valuePosition =
        start + kCountSize + kRecordSize * static_cast<std::int64_t>(count) + kNextOffsetSize;
    for (std::size_t i = 0; i < count; ++i) {
        IfdEntry& entry = *sizes.entries[i];
        const EntryKind kind = kindOf(entry);
        std::int64_t length = 0;
        switch (kind) {
            case EntryKind::ThumbnailLocation:
                length = static_cast<std::int64_t>(entry.size());
                break;
            case EntryKind::ThumbnailLength:
                length = kInlineValueSize;
                break;
            case EntryKind::DirectoryPointer:
                break;  // laid out in the tail area below
            case EntryKind::Ordinary:
                if (entry.makerNote && placement != Placement::AsSet) {
                    entry.makerNote->padding = 0;
                }
                length = ordinaryLength(entry);
                if (!placedOutside(kind, length)) {
                    break;
                }
                if (placement == Placement::AtInputOffsets && isPlacedMakerNote(entry) &&
                    entry.makerNote->offset >= valuePosition) {
                    entry.makerNote->padding = entry.makerNote->offset - valuePosition;
                    length = ordinaryLength(entry);
                }
                if (isPlacedMakerNote(entry)) {
                    entry.makerNote->placedAt = valuePosition + entry.makerNote->padding;
                }
                valuePosition += length;
                break;
        }
        sizes.entryLengths[i] = length;
    }
    std::int64_t tail = valuePosition;
    for (std::size_t i = 0; i < count; ++i) {
        IfdEntry& entry = *sizes.entries[i];
        const EntryKind kind = kindOf(entry);
        if (kind == EntryKind::ThumbnailLocation) {
            tail += sizes.entryLengths[i];
        } else if (kind == EntryKind::DirectoryPointer) {
            std::int64_t at = tail;
            for (auto& child : entry.children()) {
                sizes.below.push_back(layOut(*child, at, placement));
                at += sizes.below.back().length;
            }
            sizes.entryLengths[i] = madeEven(at - tail);
            tail += sizes.entryLengths[i];
        }
    }
    sizes.length = kCountSize + kNextOffsetSize;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t length = sizes.entryLengths[i];
        sizes.length +=
            kRecordSize + (placedOutside(kindOf(*sizes.entries[i]), length) ? length : 0);
    }
    return sizes;
}

// Writes one laid-out directory tree; every offset counts from `base`.
class DirectoryWriter {
  public:
    DirectoryWriter(OutputStream& stream, std::uint8_t byteOrder, std::int64_t base)
        : stream_(stream), byteOrder_(byteOrder), base_(base) {}

    void write(const DirectorySizes& sizes) {
        if (!sizes.isDirectory) {
            sizes.node->writeOrdered(stream_, byteOrder_);
            return;
        }
        const std::int64_t start = stream_.tell();
        writeZeros(stream_, sizes.length);
        stream_.seek(start, 0);

        const std::size_t count = sizes.entries.size();
        std::int64_t thumbnailLength = 0;
        std::int64_t valueAreaSize = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const EntryKind kind = kindOf(*sizes.entries[i]);
            const std::int64_t length = sizes.entryLengths[i];
            if (kind == EntryKind::ThumbnailLocation) {
                thumbnailLength = length;
            } else if (kind == EntryKind::Ordinary && placedOutside(kind, length)) {
                valueAreaSize += length;
            }
        }
        stream_.writeU16(static_cast<std::uint16_t>(count), byteOrder_);
        std::int64_t valuePosition = start + kCountSize +
                                     kRecordSize * static_cast<std::int64_t>(count) +
                                     kNextOffsetSize;
        std::int64_t tailPosition = valuePosition + valueAreaSize;
        std::size_t below = 0;
        for (std::size_t i = 0; i < count; ++i) {
            IfdEntry& entry = *sizes.entries[i];
            stream_.writeU16(entry.tag, byteOrder_);
            stream_.writeU16(entry.type, byteOrder_);
            const std::int64_t recordEnd = stream_.tell() + kRecordSize - 4;
            switch (kindOf(entry)) {
                case EntryKind::ThumbnailLength:
                    stream_.writeU32(1, byteOrder_);
                    stream_.writeU32(static_cast<std::uint32_t>(thumbnailLength), byteOrder_);
                    break;
                case EntryKind::ThumbnailLocation:
                    stream_.writeU32(1, byteOrder_);
                    stream_.writeU32(offsetFrom(base_, tailPosition), byteOrder_);
                    stream_.seek(tailPosition, 0);
                    stream_.writeBytes(entry.data(), entry.size());
                    tailPosition += static_cast<std::int64_t>(entry.size());
                    break;
                case EntryKind::DirectoryPointer:
                    stream_.writeU32(1, byteOrder_);
                    stream_.writeU32(offsetFrom(base_, tailPosition), byteOrder_);
                    stream_.seek(tailPosition, 0);
                    writePointed(entry, sizes, below);
                    tailPosition = stream_.tell();
                    break;
                case EntryKind::Ordinary:
                    stream_.writeU32(static_cast<std::uint32_t>(entry.values.size()), byteOrder_);
                    if (sizes.entryLengths[i] <= kInlineValueSize) {
                        entry.writeOrdered(stream_, byteOrder_);
                    } else {
                        stream_.writeU32(offsetFrom(base_, valuePosition + paddingOf(entry)),
                                         byteOrder_);
                        stream_.seek(valuePosition, 0);
                        entry.writeOrdered(stream_, byteOrder_);
                        valuePosition += sizes.entryLengths[i];
                    }
                    break;
            }
            stream_.seek(recordEnd, 0);
        }
        tailPosition = std::max(tailPosition, valuePosition);
        // TIFF 6.0 section 2: 0 ends the chain; the next directory of the
        // segment is written right where this one ends.
        const Ifd* next = static_cast<const Ifd*>(sizes.node)->next;
        stream_.writeU32(next != nullptr ? offsetFrom(base_, tailPosition) : 0, byteOrder_);
        stream_.seek(tailPosition, 0);
    }

  private:
    // The values and directories of a pointer entry, the directories with
    // their sizes, taken from `sizes.below` from `below` on.
    void writePointed(IfdEntry& entry, const DirectorySizes& sizes, std::size_t& below) {
        entry.values.writeOrdered(stream_, byteOrder_);
        std::int64_t total = entry.values.length();
        for (std::size_t i = 0; i < entry.childCount(); ++i) {
            const DirectorySizes& child = sizes.below[below++];
            write(child);
            total += child.length;
        }
        if (madeEven(total) != total) {
            stream_.writeByte(0);
        }
    }

    OutputStream& stream_;
    const std::uint8_t byteOrder_;
    const std::int64_t base_;
};

// The MakerNotes of `sizes` and of the directories below it that the layout
// could not keep at their input offset take the place it gives them: their
// offsets are moved in the tree. Only a MakerNote of one-byte elements can be
// (as its writing, below).
void settle(const DirectorySizes& sizes) {
    for (IfdEntry* entry : sizes.entries) {
        if (!isPlacedMakerNote(*entry) || entry->makerNote->placedAt == entry->makerNote->offset ||
            typeSize(entry->values.type()) != 1) {
            continue;
        }
        MakerNoteSource& note = *entry->makerNote;
        const auto count = static_cast<std::size_t>(entry->values.length());
        std::vector<std::uint8_t> bytes(entry->values.bytes(), entry->values.bytes() + count);
        bytes.insert(bytes.end(), note.beyondCount.begin(), note.beyondCount.end());
        shiftMakerNoteOffsets(bytes, static_cast<std::int64_t>(count), note,
                              note.placedAt - note.offset);
        entry->values = IfdValues(entry->values.type(), bytes.data(), count);
        note.beyondCount.assign(bytes.begin() + static_cast<std::ptrdiff_t>(count), bytes.end());
        note.offset = note.placedAt;
    }
    for (const DirectorySizes& below : sizes.below) {
        settle(below);
    }
}

// Whether a MakerNote below `node` has offsets that move with it.
// Only directories and pointer entries have children to look into.
bool holdsMovableMakerNote(Node& node) {
    for (auto& child : node.children()) {
        if (child->code == kIfdEntryCode) {
            const auto& entry = static_cast<const IfdEntry&>(*child);
            if (entry.makerNote && entry.makerNote->format.base == MakerNoteBase::TiffHeader) {
                return true;
            }
        }
        if (child->childCount() > 0 && holdsMovableMakerNote(*child)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void settleMakerNotes(ExifSegment& segment) {
    // Without such a MakerNote the tree holds the output's bytes already; the
    // layout is not worth taking.
    if (!holdsMovableMakerNote(segment)) {
        return;
    }
    for (const DirectorySizes& directory : layOutSegment(segment).directories) {
        settle(directory);
    }
}

SegmentLayout layOutSegment(ExifSegment& segment) {
    // Length field, identifier, TIFF header (T.81 B.1.1.4, Exif 2.32 4.5.4).
    constexpr std::int64_t kSegmentHead = 2 + 6 + kTiffHeaderSize;
    SegmentLayout layout;
    for (const Placement placement : {Placement::AtInputOffsets, Placement::WhereLaidOut}) {
        layout.directories.clear();
        std::int64_t position = kTiffHeaderSize;
        for (auto& child : segment.children()) {
            if (dynamic_cast<Ifd*>(child.get()) != nullptr) {
                layout.directories.push_back(layOut(*child, position, placement));
                position += layout.directories.back().length;
            } else {
                position += static_cast<std::int64_t>(child->size());
            }
        }
        layout.lengthField = kSegmentHead - kTiffHeaderSize + position;
        if (layout.lengthField <= kMaxSegmentLength) {
            break;
        }
    }
    return layout;
}

void writeDirectory(OutputStream& stream, std::uint8_t byteOrder, std::int64_t tiffBase,
                    const DirectorySizes& sizes) {
    DirectoryWriter(stream, byteOrder, tiffBase).write(sizes);
}

std::int64_t IfdEntry::length() {
    switch (kindOf(*this)) {
        case EntryKind::ThumbnailLocation:
            return static_cast<std::int64_t>(size());
        case EntryKind::ThumbnailLength:
            return kInlineValueSize;
        case EntryKind::DirectoryPointer: {
            std::int64_t total = 0;
            for (auto& child : children_) {
                total += child->length();
            }
            return madeEven(total);
        }
        case EntryKind::Ordinary:
            break;
    }
    return ordinaryLength(*this);
}

bool IfdEntry::writeOrdered(OutputStream& stream, std::uint8_t byteOrder) {
    if (isPlacedMakerNote(*this)) {
        return writeMakerNote(stream, byteOrder);
    }
    values.writeOrdered(stream, byteOrder);
    std::int64_t total = values.length();
    for (auto& child : children_) {
        child->writeOrdered(stream, byteOrder);
        total += child->length();
    }
    if (madeEven(total) != total) {
        stream.writeByte(0);
    }
    return true;
}

// Padding, then the MakerNote and the bytes behind its count. Where it could
// not stay at its input offset, its offsets move with it (makernote.h). They
// can be moved only in a MakerNote of one-byte elements (UNDEFINED as Exif
// 2.32 4.6.5 says, or BYTE); any other is written as its elements.
bool IfdEntry::writeMakerNote(OutputStream& stream, std::uint8_t byteOrder) {
    writeZeros(stream, makerNote->padding);
    const std::int64_t count = values.length();
    if (typeSize(values.type()) == 1) {
        const auto* directory = dynamic_cast<const Ifd*>(parent());
        const std::int64_t base = directory != nullptr ? directory->tiffBase() : 0;
        const std::int64_t shift = stream.tell() - base - makerNote->offset;
        std::vector<std::uint8_t> bytes;
        bytes.reserve(static_cast<std::size_t>(count) + makerNote->beyondCount.size());
        bytes.assign(values.bytes(), values.bytes() + count);
        bytes.insert(bytes.end(), makerNote->beyondCount.begin(), makerNote->beyondCount.end());
        shiftMakerNoteOffsets(bytes, count, *makerNote, shift);
        stream.writeBytes(bytes.data(), bytes.size());
    } else {
        values.writeOrdered(stream, byteOrder);
        stream.writeBytes(makerNote->beyondCount.data(), makerNote->beyondCount.size());
    }
    const std::int64_t total =
        makerNote->padding + count + static_cast<std::int64_t>(makerNote->beyondCount.size());
    if (madeEven(total) != total) {
        stream.writeByte(0);
    }
    return true;
}

std::int64_t Ifd::length() {
    std::int64_t total = kCountSize + kNextOffsetSize;
    for (IfdEntry* entry : entriesOf(*this)) {
        const std::int64_t dataLength = entry->length();
        total += kRecordSize + (placedOutside(kindOf(*entry), dataLength) ? dataLength : 0);
    }
    return total;
}

std::int64_t Ifd::tiffBase() const {
    for (Node* node = parent(); node != nullptr; node = node->parent()) {
        if (node->code == kApp1SegmentCode) {
            if (const auto* segment = dynamic_cast<const ExifSegment*>(node)) {
                return segment->tiffBase;
            }
        }
    }
    return 0;
}

bool Ifd::writeOrdered(OutputStream& stream, std::uint8_t byteOrder) {
    writeDirectory(stream, byteOrder, tiffBase(), layOut(*this, 0, Placement::AsSet));
    return true;
}

}  // namespace jpegnorm
