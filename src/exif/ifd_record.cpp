#include "exif/ifd_record.h"

#include "io/input_buffer.h"

namespace jpegnorm {

std::optional<IfdRecord> readIfdRecord(InputBuffer& input, std::uint8_t byteOrder) {
    if (!input.has(kRecordSize)) {
        return std::nullopt;
    }
    // The four reads cannot fail once the twelve bytes are there.
    IfdRecord record;
    input.readU16(record.tag, byteOrder);
    input.readU16(record.type, byteOrder);
    input.readU32(record.count, byteOrder);
    input.readU32(record.field, byteOrder);
    return record;
}

}  // namespace jpegnorm
