#include "exif/mp_index.h"

#include "exif/ifd_record.h"
#include "exif/tiff_layout.h"
#include "io/byte_cursor.h"

namespace jpegnorm {

std::optional<MpIndex> readMpIndex(std::span<const std::uint8_t> body) {
    const ByteCursor segment(body);
    // Offsets count from the MP header, which no read may leave.
    ByteCursor header = segment.range(kMpfIdentifierSize, segment.size() - kMpfIdentifierSize);
    const std::optional<TiffHeader> tiff = readTiffHeader(header);
    if (!tiff) {
        return std::nullopt;
    }
    const ByteOrder order = byteOrderOf(tiff->byteOrder);
    // The MP Index IFD is read as the Exif layer reads a directory: every
    // record whole, or the index is unreadable.
    ByteCursor table = header.at(tiff->firstOffset);
    const std::uint16_t count = table.readU16(order);
    if (table.failed()) {
        return std::nullopt;
    }
    std::vector<IfdRecord> records;
    for (unsigned i = 0; i < count; ++i) {
        const std::optional<IfdRecord> record = readIfdRecord(table, order);
        if (!record) {
            return std::nullopt;
        }
        records.push_back(*record);
    }
    for (const IfdRecord& record : records) {
        if (record.tag != kTagMpEntry) {
            continue;
        }
        const std::int64_t bytes = record.count;
        if (bytes % kMpEntrySize != 0 || !header.at(record.field).has(bytes)) {
            return std::nullopt;
        }
        MpIndex index;
        index.byteOrder = tiff->byteOrder;
        ByteCursor entries = header.at(record.field);
        for (std::int64_t i = 0; i < bytes / kMpEntrySize; ++i) {
            const std::int64_t at = kMpfIdentifierSize + record.field + i * kMpEntrySize;
            MpEntry entry;
            entry.sizeAt = at + kSizeInMpEntry;
            entry.offsetAt = at + kDataOffsetInMpEntry;
            entries.skip(kSizeInMpEntry);  // the individual image attribute
            entry.size = entries.readU32(order);
            entry.offset = entries.readU32(order);
            entries.skip(kMpEntrySize - kDataOffsetInMpEntry - 4);  // dependent image entries
            index.entries.push_back(entry);
        }
        if (entries.failed()) {
            return std::nullopt;  // not reached: the extent was checked
        }
        return index;
    }
    return std::nullopt;
}

}  // namespace jpegnorm
