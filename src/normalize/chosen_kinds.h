#pragma once

// The kinds the caller's Options choose, as the rules of this layer take
// them: a kind may take more than its own name says.
#include "jpegnorm/jpegnorm.h"
#include "normalize/privacy_kinds.h"

namespace jpegnorm {

// The GPS IFD goes: "gps", or "all".
bool dropsGps(const Options& options);
// The MakerNote goes: "makernote", "all", or "serial", since serial numbers
// are in the MakerNote too, in forms only its maker knows.
bool dropsMakerNote(const Options& options);
// The entries of IFD0 and its Exif IFD that carry a serial number or the
// owner's name go: "serial", or "all".
bool dropsSerialNumbers(const Options& options);
// The personal data left out of every block and image of the file.
PrivacyChoice privacyChoiceOf(const Options& options);

}  // namespace jpegnorm
