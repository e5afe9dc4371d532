/*
 * Matches a datum's kinds against the caller's choice, to decide on removal and to pick the
 * reported name.
 */
#include "normalize/privacy_kinds.h"

namespace jpegnorm {

bool removes(const PrivacyChoice& choice, const DatumKinds& kinds) {
    if (kinds.picture) {
        return false;
    }
    if (kinds.rights && choice.keepRights) {
        return false;
    }
    return choice.all || (choice.gps && kinds.gps) || (choice.serial && kinds.serial) ||
           (choice.owner && kinds.owner);
}

std::string_view kindName(const PrivacyChoice& choice, const DatumKinds& kinds) {
    if (choice.gps && kinds.gps) {
        return "gps";
    }
    if (choice.serial && kinds.serial) {
        return "serial";
    }
    if (choice.owner && kinds.owner) {
        return "owner";
    }
    // Also the result when no named kind matches, so it does not prove that `all` is set.
    return "all";
}

}  // namespace jpegnorm
