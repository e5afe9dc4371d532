#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "normalize/privacy_kinds.h"

namespace jpegnorm {

// What went from one APP13 segment: each IPTC dataset or image resource by
// name ("City", "By-line", "Photoshop Exif") with the kind that removed it.
struct IptcRemoval {
    std::string what;
    std::string_view kind;
    std::size_t bytes = 0;  // of the segment it took
};

struct IptcEdit {
    // False when the body is no Photoshop image-resource block this edit can
    // read: nothing is known to be removed then.
    bool readable = true;
    std::string body;  // the segment body edited; the input's bytes when nothing went
    std::vector<IptcRemoval> removed;
};

// Removes from the body of an APP13 segment ("Photoshop 3.0\0" and its 8BIM
// image resources) every IPTC IIM dataset that `choice` names, record by
// record (IPTC IIM 4.2, record 2), the resource lengths rewritten and the
// IPTC digest (resource 0x0425) recomputed; an XMP packet among the resources
// is edited as XMP is, and Photoshop's copy of the Exif data goes with any
// kind. Pure, like the XMP edit.
IptcEdit removeIptcRecords(std::string_view body, const PrivacyChoice& choice);

}  // namespace jpegnorm
