#pragma once

#include <cstdint>

#include "normalize/drop_report.h"
#include "normalize/exif_privacy.h"

namespace jpegnorm {

class Node;
class Ifd;
class DropRecorder;

// What a caller may ask normalising to keep or leave out besides its own
// rules. Whatever is chosen, nothing the picture is made of changes.
struct NormalizeOptions {
    // Kinds the rules drop, kept as they stand; those that stood before the
    // Exif APP1 come behind it.
    bool keepXmp = false;                  // XMP packets with their extended-XMP segments
    bool keepIptc = false;                 // APP13 segments: Photoshop image resources, IPTC
    bool keepComments = false;             // COM segments (those behind the Exif APP1 stay anyway)
    bool keepThumbnail = false;            // IFD1 with its JPEG thumbnail, and a JFXX APP0
    bool keepApplicationSegments = false;  // every other APPn segment but Exif data
    // Kinds the rules keep, left out.
    bool dropGps = false;            // the GPS IFD and its pointer entry in IFD0
    bool dropMakerNote = false;      // the MakerNote entry
    bool dropSerialNumbers = false;  // owner name and serial number entries (not the MakerNote)
    // Personal data left out of every block and image of the file that holds
    // it; the rules above still take their own parts of the Exif data.
    PrivacyChoice privacy;
};

// Rewrites the parsed tree into the tool's normalised shape. Metadata may go;
// nothing the decoding of the image depends on is changed. Returns what went.
NormalizeReport normalize(Node& root, const NormalizeOptions& options = {});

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
