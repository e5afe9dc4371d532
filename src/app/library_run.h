#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/diagnostics.h"
#include "jpegnorm/jpegnorm.h"
#include "tree/node.h"

namespace jpegnorm {

class InputBuffer;

// The tree of one run (see app/run.h): parse, normalise, assign depths. Null when the input is
// rejected (the reason has been reported). `dropped` and `thumbnailBytes` receive what normalising
// left out.
std::unique_ptr<Node> normalizedTree(InputBuffer& input, const Options& options,
                                     std::vector<Dropped>& dropped, std::size_t& thumbnailBytes);

// The lines a run reported, as the library hands them back.
std::vector<Message> toMessages(std::vector<Diagnostic> lines);

}  // namespace jpegnorm
