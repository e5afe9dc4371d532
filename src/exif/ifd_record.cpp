#include "exif/ifd_record.h"

namespace jpegnorm {

std::optional<IfdRecord> readIfdRecord(ByteCursor& input, ByteOrder byteOrder) {
    // Taken in one read, so that a record cut short moves nothing.
    ByteCursor fields(input.readBytes(kRecordSize));
    if (input.failed()) {
        return std::nullopt;
    }
    IfdRecord record;
    record.tag = fields.readU16(byteOrder);
    record.type = fields.readU16(byteOrder);
    record.count = fields.readU32(byteOrder);
    record.field = fields.readU32(byteOrder);
    if (fields.failed()) {
        return std::nullopt;  // not reached: the twelve bytes are there
    }
    return record;
}

std::optional<IfdRecord> readIfdRecordAt(const ByteCursor& input, std::int64_t table,
                                         std::int64_t index, ByteOrder byteOrder) {
    if (index < 0) {
        return std::nullopt;
    }
    ByteCursor record = input.at(table + kCountSize + kRecordSize * index);
    return readIfdRecord(record, byteOrder);
}

}  // namespace jpegnorm
