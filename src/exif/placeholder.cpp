// Placeholder until the EXIF layer lands: APP1 segments are skipped.
#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "io/input_buffer.h"
#include "io/output_stream.h"

// Reads the segment's length only to step over it, so the cursor must stand at the length field on
// entry. The result is null, so the caller gets no segment to measure or write.
std::unique_ptr<ExifSegment> parseExif(InputBuffer& input) {
    std::uint16_t length = 0;
    // Taken before the read moves the cursor, because a JPEG segment's length counts its own two
    // bytes: with the field at 20 and a length of 100, the next segment starts at 120, not 122.
    const std::int64_t start = input.cursor;
    input.readU16BE(length);
    input.seek(start + length, 0);
    return nullptr;
}
bool ExifSegment::write(OutputStream&) {
    return true;
}
std::int64_t ExifSegment::length() {
    return 16;
}

IfdEntry::~IfdEntry() = default;
// Takes ownership of the value, which must not be null. The parent is set before the move, since
// the pointer is empty afterwards.
void IfdEntry::addValue(std::unique_ptr<IfdValue> value) {
    value->setParent(this);
    values.push_back(std::move(value));
}
std::int64_t Ifd::length() {
    return 6;
}
bool Ifd::writeOrdered(OutputStream&, std::uint8_t) {
    return true;
}
std::int64_t Ifd::tiffBase() const {
    return 0;
}
std::int64_t IfdEntry::length() {
    return 0;
}
bool IfdEntry::writeOrdered(OutputStream&, std::uint8_t) {
    return true;
}
bool IfdValue::writeOrdered(OutputStream&, std::uint8_t) {
    return true;
}
int typeSize(std::uint16_t) {
    return 0;
}
// Consumes no input. The null result must not reach addValue, which dereferences its argument.
std::unique_ptr<IfdValue> parseValue(InputBuffer&, std::uint8_t, std::uint16_t) {
    return nullptr;
}
bool parseIfd(InputBuffer&, std::uint8_t, Node&, std::int64_t, std::int64_t) {
    return false;
}
// Adds nothing yet reports success, whereas parseIfd reports failure.
bool addThumbnailEntries(InputBuffer&, Ifd&, std::int64_t, std::int64_t) {
    return true;
}
bool ByteValue::writeOrdered(OutputStream&, std::uint8_t) {
    return true;
}
bool AsciiValue::writeOrdered(OutputStream&, std::uint8_t) {
    return true;
}
bool ShortValue::writeOrdered(OutputStream&, std::uint8_t) {
    return true;
}
bool LongValue::writeOrdered(OutputStream&, std::uint8_t) {
    return true;
}
bool RationalValue::writeOrdered(OutputStream&, std::uint8_t) {
    return true;
}
bool SByteValue::writeOrdered(OutputStream&, std::uint8_t) {
    return true;
}
bool UndefinedValue::writeOrdered(OutputStream&, std::uint8_t) {
    return true;
}
bool SShortValue::writeOrdered(OutputStream&, std::uint8_t) {
    return true;
}
bool SLongValue::writeOrdered(OutputStream&, std::uint8_t) {
    return true;
}
bool SRationalValue::writeOrdered(OutputStream&, std::uint8_t) {
    return true;
}
bool FloatValue::writeOrdered(OutputStream&, std::uint8_t) {
    return true;
}
bool DoubleValue::writeOrdered(OutputStream&, std::uint8_t) {
    return true;
}
