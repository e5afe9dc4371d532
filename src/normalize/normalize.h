#pragma once

#include <cstdint>

#include "normalize/drop_report.h"

namespace jpegnorm {

class Node;
class Ifd;
class DropRecorder;

// What a caller may ask normalising to leave out besides its own rules.
struct NormalizeOptions {
    bool dropGps = false;  // the GPS IFD and its pointer entry in IFD0
};

// Rewrites the parsed tree into the tool's normalised shape. Metadata may go;
// nothing the decoding of the image depends on is changed. Returns what went.
NormalizeReport normalize(Node& root, const NormalizeOptions& options = {});

// Removes the GPS IFD pointer of IFD0 (Exif 2.32 4.6.3), and with it the GPS
// IFD, which is its child; tells `drops`, when given.
void dropGpsDirectory(Ifd& ifd0, DropRecorder* drops = nullptr);

// Orders the entries of `ifd` by tag, ascending; sub-directories keep theirs.
void sortEntries(Ifd& ifd);

// Sets PixelXDimension and PixelYDimension of the Exif sub-IFD of `ifd0` to
// the frame's size, as one LONG each. Missing entries are not created.
void setPixelDimensions(Ifd& ifd0, std::uint16_t width, std::uint16_t height);

}  // namespace jpegnorm
