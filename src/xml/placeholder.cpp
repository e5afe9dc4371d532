// Placeholder until the XML description lands.
#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "jpeg/frame_header.h"

// Returns true without touching the stream or the directory string, so a caller sees success
// although no output was produced. The parameters are unnamed because the body does not use them.
bool Node::writeXml(std::FILE*, const std::string&) {
    return true;
}
// Does not hand over to the Node version; the result is the same constant.
bool FrameHeader::writeXml(std::FILE*, const std::string&) {
    return true;
}
bool ExifSegment::writeXml(std::FILE*, const std::string&) {
    return true;
}
bool Ifd::writeXml(std::FILE*, const std::string&) {
    return true;
}
bool IfdEntry::writeXml(std::FILE*, const std::string&) {
    return true;
}
// The value classes from here on follow the same pattern: the stored value is not read, and the
// result does not depend on it.
bool ByteValue::writeXml(std::FILE*, const std::string&) {
    return true;
}
bool AsciiValue::writeXml(std::FILE*, const std::string&) {
    return true;
}
bool ShortValue::writeXml(std::FILE*, const std::string&) {
    return true;
}
bool LongValue::writeXml(std::FILE*, const std::string&) {
    return true;
}
bool RationalValue::writeXml(std::FILE*, const std::string&) {
    return true;
}
bool SByteValue::writeXml(std::FILE*, const std::string&) {
    return true;
}
bool UndefinedValue::writeXml(std::FILE*, const std::string&) {
    return true;
}
bool SShortValue::writeXml(std::FILE*, const std::string&) {
    return true;
}
bool SLongValue::writeXml(std::FILE*, const std::string&) {
    return true;
}
bool SRationalValue::writeXml(std::FILE*, const std::string&) {
    return true;
}
bool FloatValue::writeXml(std::FILE*, const std::string&) {
    return true;
}
bool DoubleValue::writeXml(std::FILE*, const std::string&) {
    return true;
}
