#pragma once

#include <cstdint>

#include "jpegnorm/jpegnorm.h"
#include "normalize/drop_report.h"
#include "normalize/exif_privacy.h"

namespace jpegnorm {

class Node;
class Ifd;
class DropRecorder;

// What normalising needs to know beyond what the caller chose (Options: the
// kinds kept and left out; whatever is chosen, nothing the picture is made of
// changes).
struct NormalizeFlags {
    // The picture is turned upright after this pass (Options::autoRotate): a
    // thumbnail would still show it as it was stored, so it goes whatever
    // Options::keepThumbnail says.
    bool pictureTurns = false;
};

// Rewrites the parsed tree into the tool's normalised shape. Metadata may go;
// nothing the decoding of the image depends on is changed. Returns what went.
NormalizeReport normalize(Node& root, const Options& options = {},
                          const NormalizeFlags& flags = {});

// Removes the GPS IFD pointer of IFD0 (Exif 2.32 4.6.3), and with it the GPS
// IFD, which is its child; tells `drops`, when given.
void dropGpsDirectory(Ifd& ifd0, DropRecorder* drops = nullptr);

// Removes the MakerNote entries of IFD0 and its Exif IFD; tells `drops`.
void dropMakerNote(Ifd& ifd0, DropRecorder* drops = nullptr);

// Removes the entries that name the camera's owner or carry a serial number
// from IFD0 and its Exif IFD; tells `drops`.
void dropSerialNumbers(Ifd& ifd0, DropRecorder* drops = nullptr);

// Orders the entries of `ifd` by tag, ascending; sub-directories keep theirs.
void sortEntries(Ifd& ifd);

// Sets PixelXDimension and PixelYDimension of the Exif sub-IFD of `ifd0` to
// the frame's size, as one LONG each. Missing entries are not created.
void setPixelDimensions(Ifd& ifd0, std::uint16_t width, std::uint16_t height);

}  // namespace jpegnorm
