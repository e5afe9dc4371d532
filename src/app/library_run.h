#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/diagnostics.h"
#include "jpegnorm/jpegnorm.h"
#include "normalize/exif_privacy.h"
#include "tree/node.h"

namespace jpegnorm {

class InputBuffer;

// The tree of one run (see app/run.h) and what normalising left out.
struct NormalizedTree {
    std::unique_ptr<Node> root;  // null when the input is rejected (the reason has been reported)
    std::vector<Dropped> dropped;
    std::size_t thumbnailBytes = 0;
};

// The personal data `options` leaves out, as normalising takes it.
PrivacyChoice privacyChoiceOf(const Options& options);

// Parses, normalises and assigns depths.
NormalizedTree normalizedTree(InputBuffer& input, const Options& options);

// The lines a run reported, as the library hands them back.
std::vector<Message> toMessages(std::vector<Diagnostic> lines);

}  // namespace jpegnorm
