#pragma once

#include <string>

#include "app/run.h"
#include "jpegnorm/jpegnorm.h"

namespace jpegnorm {

// How one input path becomes one output path, besides what normalising
// keeps or drops.
struct FileRunSettings {
    Options options;
    bool preserveTimes = false;  // the output takes the input's times
    bool sync = false;           // the replacement is durable before the run returns
    // An existing output that is neither the input nor an earlier output of
    // it (another photo, a file the tool cannot read) is replaced all the
    // same.
    bool force = false;
};

// The two-path run: `in` ("-" standard input) normalised into `out` ("-"
// standard output, a descriptor's name, a device, or a file replaced whole;
// `out` may name `in`: in place). The one run of the command's one-file form
// and of the library's file call; warnings name `in`.
RunOutcome runFile(const std::string& in, const std::string& out, const FileRunSettings& settings);

}  // namespace jpegnorm
