#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/diagnostics.h"
#include "jpegnorm/jpegnorm.h"
#include "normalize/drop_report.h"
#include "normalize/exif_privacy.h"
#include "tree/node.h"
#include "verify/coefficient_comparison.h"

namespace jpegnorm {

class InputBuffer;

// The tree of one run (see app/run.h) and what normalising left out.
struct NormalizedTree {
    // The turned picture's bytes, which `root` shares when the picture was
    // turned upright (Options::autoRotate): declared first, freed last.
    std::vector<std::uint8_t> turnedBytes;
    std::unique_ptr<Node> root;  // null when the input is rejected (the reason has been reported)
    std::vector<Dropped> dropped;
    std::size_t thumbnailBytes = 0;
    // How the picture was turned upright, and whether partial MCUs at its
    // moving edges went: what the verification proves.
    BlockTurn turn;
    bool trimmed = false;
};

// What normalising reported left out, as the library hands it back.
Dropped publicDropped(DroppedKind&& kind);

// Parses, normalises, turns the picture upright when asked, and assigns
// depths.
NormalizedTree normalizedTree(InputBuffer& input, const Options& options);

// The lines a run reported, as the library hands them back.
std::vector<Message> toMessages(std::vector<Diagnostic> lines);

}  // namespace jpegnorm
