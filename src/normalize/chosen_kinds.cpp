/*
 * Maps the caller's options to what is left out, with dropAll switching on every drop tested here.
 */
#include "normalize/chosen_kinds.h"

namespace jpegnorm {

bool dropsGps(const Options& options) {
    return options.dropGps || options.dropAll;
}

bool dropsMakerNote(const Options& options) {
    return options.dropMakerNote || options.dropSerial || options.dropAll;
}

bool dropsSerialNumbers(const Options& options) {
    return options.dropSerial || options.dropAll;
}

PrivacyChoice privacyChoiceOf(const Options& options) {
    PrivacyChoice choice;
    choice.gps = options.dropGps || options.dropAll;
    choice.serial = options.dropSerial || options.dropAll;
    choice.owner = options.dropOwner || options.dropAll;
    choice.all = options.dropAll;
    // Copied as it stands: dropAll does not clear it, so a choice can hold both `all` and
    // `keepRights`.
    choice.keepRights = options.keepRights;
    return choice;
}

}  // namespace jpegnorm
