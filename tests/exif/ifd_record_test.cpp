#include "exif/ifd_record.h"

#include <gtest/gtest.h>

#include "exif/exif_constants.h"
#include "io/byte_cursor.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

// A record is read whole or not at all: with 0 to 11 bytes left nothing is
// read, the cursor fails and stays; with 12 the four fields come in the
// structure's byte order and the cursor is behind them.
TEST(IfdRecordTest, ReadsWholeRecordsOnly) {
    for (const std::uint8_t o : {kLittleEndian, kBigEndian}) {
        SCOPED_TRACE(o == kBigEndian ? "MM" : "II");
        ByteBuilder b;
        b.u8(0xAA);  // a byte before the record
        b.u16(0x927C, o).u16(kTypeUndefined, o).u32(0x01020304, o).u32(0xA0B0C0D0, o);
        const Bytes bytes = b;
        for (std::size_t left = 0; left <= 12; ++left) {
            SCOPED_TRACE(std::to_string(left) + " bytes left");
            ByteCursor input(bytes.data(), 1 + left);
            input.seekTo(1);
            const std::optional<IfdRecord> record = readIfdRecord(input, byteOrderOf(o));
            if (left < 12) {
                EXPECT_FALSE(record.has_value());
                EXPECT_TRUE(input.failed());
                EXPECT_EQ(input.position(), 1);
                continue;
            }
            ASSERT_TRUE(record.has_value());
            EXPECT_EQ(record->tag, 0x927C);
            EXPECT_EQ(record->type, kTypeUndefined);
            EXPECT_EQ(record->count, 0x01020304u);
            EXPECT_EQ(record->field, 0xA0B0C0D0u);
            EXPECT_EQ(input.position(), 13);
            EXPECT_TRUE(input.ok());
        }
    }
}

}  // namespace

}  // namespace jpegnorm
