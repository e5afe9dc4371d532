#pragma once

#include <string_view>

namespace jpegnorm {

// The kinds of personal metadata a caller leaves out of every block that can
// hold them (Exif directories, XMP packets, IPTC records), and the
// attribution it keeps whatever else goes.
struct PrivacyChoice {
    bool gps = false;         // positions and the place names of the location
    bool serial = false;      // serial numbers, ImageUniqueID, the MakerNote
    bool owner = false;       // the owner, the creator and their contact, user comments
    bool all = false;         // everything but what decoding and showing the picture needs
    bool keepRights = false;  // creator, copyright, credit and rights stay

    bool any() const { return gps || serial || owner || all; }
};

// What a datum is, for the choice: a property of metadata may belong to
// several kinds (the Artist is the owner's name and the creator's credit).
struct DatumKinds {
    bool gps = false;
    bool serial = false;
    bool owner = false;
    bool rights = false;
    bool picture = false;  // needed to decode or show the image as it was taken
};

// Whether `choice` removes a datum of `kinds`. A datum of the picture always
// stays; rights stay with keepRights.
bool removes(const PrivacyChoice& choice, const DatumKinds& kinds);

// The name a removed datum of `kinds` goes by in the reports, the first of
// the kinds the choice names: "gps", "serial", "owner", or "all".
std::string_view kindName(const PrivacyChoice& choice, const DatumKinds& kinds);

}  // namespace jpegnorm
