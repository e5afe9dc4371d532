// Placeholder until the EXIF layer lands: APP1 is kept as an ordinary segment.
#include "exif/exif_segment.h"

#include "io/input_buffer.h"
#include "io/output_stream.h"

std::unique_ptr<ExifSegment> parseExif(InputBuffer& input) {
    (void)input;
    return nullptr;
}
bool ExifSegment::write(OutputStream&) { return true; }
std::int64_t ExifSegment::length() { return 16; }
