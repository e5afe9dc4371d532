#pragma once

#include <string>
#include <string_view>

#include "io/fault.h"
#include "jpegnorm/jpegnorm.h"

namespace jpegnorm {

// The options a list of kinds sets, and the note for a kind named that the
// default already gives ("gps is kept by default (--drop gps leaves it out)"),
// empty when there is none.
struct KindChoice {
    Options options;
    std::string note;
};

// `options` with each kind of `list` set, as `--keep` and `--drop` take it
// (see chooseKept and chooseDropped, which are these at the library's
// boundary); fails with kNotTaken and the line that says which name is
// unknown or empty.
Expected<KindChoice> keptKindsChosen(std::string_view list, const Options& options);
Expected<KindChoice> droppedKindsChosen(std::string_view list, const Options& options);

}  // namespace jpegnorm
