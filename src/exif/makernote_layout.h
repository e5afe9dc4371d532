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

// Lays the MakerNotes out as placeMakerNotes does and moves the offsets of
// each one that cannot stay at its input offset in the tree itself: its
// bytes (and those behind its count) then hold what the output will, and its
// place is the one the layout gives it. A description of the tree is then the
// description of the output. Called once the directories are final.
void settleMakerNotes(ExifSegment& segment);

}  // namespace jpegnorm
