#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "normalize/privacy_kinds.h"

namespace jpegnorm {

// The kinds of the XMP property `name` of the namespace `uri`.
DatumKinds xmpDatumKinds(std::string_view uri, std::string_view name);

// A property cut out of a packet: its qualified name as the packet writes it
// ("exif:GPSLatitude") and the kind that removed it.
struct XmpRemoval {
    std::string property;
    std::string_view kind;
    std::size_t bytes = 0;  // of the packet it took
};

struct XmpEdit {
    // False when the packet is no well-formed XML that this edit can read
    // (or would not be after it): nothing is known to be removed then.
    bool readable = true;
    std::string packet;  // the packet edited; the input's bytes when nothing went
    std::vector<XmpRemoval> removed;
};

// Cuts out of `packet` (an XMP packet or extended packet, UTF-8) every
// top-level property of an rdf:Description that `choice` removes, as
// attribute or element, with its whole value; every other byte stays as it
// was; with `keepLength` each cut is filled with as many spaces, white space
// where XML allows it, so that whatever locates the bytes behind the packet
// stays right. Pure: no threads, files or global state, so that every build
// of the core gives the same bytes.
XmpEdit removeXmpProperties(std::string_view packet, const PrivacyChoice& choice,
                            bool keepLength = false);

}  // namespace jpegnorm
