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
#include "io/output_stream.h"

namespace jpegnorm {

namespace {

constexpr std::int64_t kCountSize = 2;
constexpr std::int64_t kRecordSize = 12;
constexpr std::int64_t kNextOffsetSize = 4;
// TIFF 6.0 section 2: values of at most four bytes sit in the value field.
constexpr std::int64_t kInlineValueSize = 4;

enum class EntryKind { ThumbnailLocation, ThumbnailLength, DirectoryPointer, Ordinary };

EntryKind kindOf(const IfdEntry& entry) {
    if (entry.tag == kTagJpegInterchangeFormat) {
        return EntryKind::ThumbnailLocation;
    }
    if (entry.tag == kTagJpegInterchangeFormatLength) {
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

}  // namespace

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
    std::int64_t total = 0;
    for (auto& value : values) {
        total += value->length();
    }
    return madeEven(total);
}

bool IfdEntry::writeOrdered(OutputStream& stream, std::uint8_t byteOrder) {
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
                    stream.writeU32(offsetFrom(base, valuePosition), byteOrder);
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
