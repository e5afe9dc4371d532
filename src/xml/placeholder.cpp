// Placeholder until the XML description lands.
#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "jpeg/frame_header.h"

bool Node::writeXml(std::FILE*, const std::string&) { return true; }
bool FrameHeader::writeXml(std::FILE*, const std::string&) { return true; }
bool ExifSegment::writeXml(std::FILE*, const std::string&) { return true; }
