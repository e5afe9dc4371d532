#pragma once

#include <cstdint>
#include <string_view>

#include "normalize/privacy_kinds.h"

namespace jpegnorm {

class Ifd;
class DropRecorder;

// The directories of Exif data, by where they hang (Exif 2.32 4.6.2).
// IFD1 is the thumbnail's directory, next in IFD0's chain.
enum class ExifDirectory { Ifd0, Ifd1, Exif, Gps, Interop, Other };

// The kinds of the entry `tag` of `directory`.
DatumKinds exifDatumKinds(ExifDirectory directory, std::uint16_t tag);

// Removes from IFD0 and every directory below it the entries that `choice`
// names beyond the MakerNote, the GPS directory and the serial numbers, which
// have rules of their own: the owner's entries, ImageUniqueID and, for `all`,
// every entry not needed to show the picture (a directory left without
// entries goes with its pointer). Tells `drops` each one, when given.
void dropPrivateEntries(Ifd& ifd0, const PrivacyChoice& choice, DropRecorder* drops = nullptr);

// The same for IFD1 when the thumbnail stays: its own entries and the
// directories below it, the entries that locate and describe the thumbnail
// being the picture's.
void dropPrivateThumbnailEntries(Ifd& ifd1, const PrivacyChoice& choice,
                                 DropRecorder* drops = nullptr);

}  // namespace jpegnorm
