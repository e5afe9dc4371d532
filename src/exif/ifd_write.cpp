// Writing directories back as a TIFF 6.0 structure with every offset computed
// afresh. A directory written from S occupies S to S + length():
//   entry count, records, next-IFD offset,
//   value area: the out-of-line value blocks, in entry order, each made even,
//   tail area: thumbnail bytes and sub-directories, in entry order.
// The whole extent is first reserved with zeros, so every byte not written
// later (unused value-field bytes) is 0, and then filled by seeking.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "exif/exif_constants.h"
#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "exif/makernote_layout.h"
#include "io/output_stream.h"

namespace jpegnorm {

namespace {

constexpr std::int64_t kCountSize = 2;
constexpr std::int64_t kRecordSize = 12;
constexpr std::int64_t kNextOffsetSize = 4;
// TIFF 6.0 section 2: values of at most four bytes sit in the value field.
constexpr std::int64_t kInlineValueSize = 4;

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

std::int64_t valuesLength(const IfdEntry& entry) {
    std::int64_t total = 0;
    for (const auto& value : entry.values) {
        total += value->length();
    }
    return total;
}

// A MakerNote laid out by placeMakerNotes: its values are written as one
// block with what lies behind its count.
bool isPlacedMakerNote(const IfdEntry& entry) {
    return entry.makerNote && valuesLength(entry) > kInlineValueSize;
}

// The MakerNote's bytes when every value is one byte (UNDEFINED as Exif
// 2.32 4.6.5 says, or BYTE); false for any other type.
bool makerNoteBytes(const IfdEntry& entry, std::vector<std::uint8_t>& bytes) {
    if (typeSize(entry.type) != 1) {
        return false;
    }
    bytes.reserve(entry.values.size() + entry.makerNote->beyondCount.size());
    for (const auto& value : entry.values) {
        if (const auto* undefined = dynamic_cast<const UndefinedValue*>(value.get())) {
            bytes.push_back(undefined->value);
        } else if (const auto* byte = dynamic_cast<const ByteValue*>(value.get())) {
            bytes.push_back(byte->value);
        } else if (const auto* sbyte = dynamic_cast<const SByteValue*>(value.get())) {
            bytes.push_back(static_cast<std::uint8_t>(sbyte->value));
        } else if (const auto* ascii = dynamic_cast<const AsciiValue*>(value.get())) {
            bytes.push_back(ascii->value);
        } else {
            return false;
        }
    }
    return true;
}

// Mirrors Ifd::writeOrdered for the directory written at `start` (an offset
// from the TIFF header): sets the padding of each MakerNote in its value area
// and lays out its sub-directories in turn.
void planDirectory(Node& directory, std::int64_t start, bool pin) {
    const std::vector<IfdEntry*> entries = entriesOf(directory);
    std::int64_t valuePosition = start + kCountSize +
                                 kRecordSize * static_cast<std::int64_t>(entries.size()) +
                                 kNextOffsetSize;
    for (IfdEntry* entry : entries) {
        const EntryKind kind = kindOf(*entry);
        if (kind != EntryKind::Ordinary) {
            continue;
        }
        if (entry->makerNote) {
            entry->makerNote->padding = 0;
        }
        std::int64_t length = entry->length();
        if (!placedOutside(kind, length)) {
            continue;
        }
        if (pin && isPlacedMakerNote(*entry) && entry->makerNote->offset >= valuePosition) {
            entry->makerNote->padding = entry->makerNote->offset - valuePosition;
            length = entry->length();
        }
        valuePosition += length;
    }
    std::int64_t tail = valuePosition;
    for (IfdEntry* entry : entries) {
        const EntryKind kind = kindOf(*entry);
        if (kind == EntryKind::ThumbnailLocation) {
            tail += static_cast<std::int64_t>(entry->size());
        } else if (kind == EntryKind::DirectoryPointer) {
            std::int64_t at = tail;
            for (auto& child : entry->children()) {
                planDirectory(*child, at, pin);
                at += child->length();
            }
            tail += entry->length();
        }
    }
}

}  // namespace

void placeMakerNotes(ExifSegment& segment) {
    // Length field, identifier, TIFF header (T.81 B.1.1.4, Exif 2.32 4.5.4).
    constexpr std::int64_t kSegmentHead = 2 + 6 + 8;
    constexpr std::int64_t kTiffHeaderSize = 8;
    for (const bool pin : {true, false}) {
        std::int64_t position = kTiffHeaderSize;
        for (auto& child : segment.children()) {
            if (dynamic_cast<Ifd*>(child.get()) != nullptr) {
                planDirectory(*child, position, pin);
                position += child->length();
            } else {
                position += static_cast<std::int64_t>(child->size());
            }
        }
        if (kSegmentHead - kTiffHeaderSize + position <= kMaxSegmentLength) {
            return;
        }
    }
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
    if (isPlacedMakerNote(*this)) {
        return madeEven(paddingOf(*this) + valuesLength(*this) +
                        static_cast<std::int64_t>(makerNote->beyondCount.size()));
    }
    return madeEven(valuesLength(*this));
}

bool IfdEntry::writeOrdered(OutputStream& stream, std::uint8_t byteOrder) {
    if (isPlacedMakerNote(*this)) {
        return writeMakerNote(stream, byteOrder);
    }
    std::int64_t total = 0;
    for (auto& value : values) {
        value->writeOrdered(stream, byteOrder);
        total += value->length();
    }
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
// not stay at its input offset, its offsets move with it (makernote.h).
bool IfdEntry::writeMakerNote(OutputStream& stream, std::uint8_t byteOrder) {
    writeZeros(stream, makerNote->padding);
    const auto* directory = dynamic_cast<const Ifd*>(parent());
    const std::int64_t base = directory != nullptr ? directory->tiffBase() : 0;
    const std::int64_t shift = stream.tell() - base - makerNote->offset;
    std::vector<std::uint8_t> bytes;
    const std::int64_t count = valuesLength(*this);
    if (makerNoteBytes(*this, bytes)) {
        bytes.insert(bytes.end(), makerNote->beyondCount.begin(), makerNote->beyondCount.end());
        shiftMakerNoteOffsets(bytes, count, *makerNote, shift);
        stream.writeBytes(bytes.data(), bytes.size());
    } else {
        for (auto& value : values) {
            value->writeOrdered(stream, byteOrder);
        }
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
    const std::int64_t base = tiffBase();
    const std::vector<IfdEntry*> entries = entriesOf(*this);
    std::vector<std::int64_t> lengths;
    lengths.reserve(entries.size());
    std::int64_t extent = kCountSize + kNextOffsetSize;
    std::int64_t thumbnailLength = 0;
    std::int64_t valueAreaSize = 0;
    for (IfdEntry* entry : entries) {
        const EntryKind kind = kindOf(*entry);
        const std::int64_t dataLength = entry->length();
        lengths.push_back(dataLength);
        const bool outside = placedOutside(kind, dataLength);
        extent += kRecordSize + (outside ? dataLength : 0);
        if (kind == EntryKind::ThumbnailLocation) {
            thumbnailLength = dataLength;
        } else if (kind == EntryKind::Ordinary && outside) {
            valueAreaSize += dataLength;
        }
    }

    const std::int64_t start = stream.tell();
    writeZeros(stream, extent);
    stream.seek(start, 0);

    const auto count = static_cast<std::int64_t>(entries.size());
    stream.writeU16(static_cast<std::uint16_t>(count), byteOrder);
    std::int64_t valuePosition = start + kCountSize + kRecordSize * count + kNextOffsetSize;
    std::int64_t tailPosition = valuePosition + valueAreaSize;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        IfdEntry& entry = *entries[i];
        stream.writeU16(entry.tag, byteOrder);
        stream.writeU16(entry.type, byteOrder);
        const std::int64_t recordEnd = stream.tell() + 8;
        switch (kindOf(entry)) {
            case EntryKind::ThumbnailLength:
                stream.writeU32(1, byteOrder);
                stream.writeU32(static_cast<std::uint32_t>(thumbnailLength), byteOrder);
                break;
            case EntryKind::ThumbnailLocation:
                stream.writeU32(1, byteOrder);
                stream.writeU32(offsetFrom(base, tailPosition), byteOrder);
                stream.seek(tailPosition, 0);
                stream.writeBytes(entry.data(), entry.size());
                tailPosition += static_cast<std::int64_t>(entry.size());
                break;
            case EntryKind::DirectoryPointer:
                stream.writeU32(1, byteOrder);
                stream.writeU32(offsetFrom(base, tailPosition), byteOrder);
                stream.seek(tailPosition, 0);
                entry.writeOrdered(stream, byteOrder);
                tailPosition = stream.tell();
                break;
            case EntryKind::Ordinary:
                stream.writeU32(static_cast<std::uint32_t>(entry.values.size()), byteOrder);
                if (lengths[i] <= kInlineValueSize) {
                    entry.writeOrdered(stream, byteOrder);
                } else {
                    stream.writeU32(offsetFrom(base, valuePosition + paddingOf(entry)), byteOrder);
                    stream.seek(valuePosition, 0);
                    entry.writeOrdered(stream, byteOrder);
                    valuePosition += lengths[i];
                }
                break;
        }
        stream.seek(recordEnd, 0);
    }
    tailPosition = std::max(tailPosition, valuePosition);
    // TIFF 6.0 section 2: 0 ends the chain; the next directory of the segment
    // is written right where this one ends.
    stream.writeU32(next != nullptr ? offsetFrom(base, tailPosition) : 0, byteOrder);
    stream.seek(tailPosition, 0);
    return true;
}

}  // namespace jpegnorm
