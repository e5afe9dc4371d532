#pragma once

namespace jpegnorm {

class ExifSegment;

// Lays the MakerNotes of the segment's directories out before it is written:
// each MakerNote whose input offset (from the TIFF header) is not behind the
// place the fresh layout gives it gets zero bytes in front of it, so that it
// lands at its input offset again and every offset inside it stays true,
// whatever the maker's format. A MakerNote that cannot stay there (the layout
// already passed its offset, or the padding would overflow the segment's
// length field) is written where the layout puts it, with its offsets moved
// when its format is known. Called by the segment's length() and write().
void placeMakerNotes(ExifSegment& segment);

}  // namespace jpegnorm
