#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "io/fault.h"
#include "jpegnorm/jpegnorm.h"
#include "verify/coefficient_comparison.h"

namespace jpegnorm {

class Node;

// The tree written into `out` and its pictures compared with the input's
// (`verification` says how they compare). Only an output that holds the
// input's pictures may reach the sink: `out` is what it gets then. Fails
// with kExitPictureChanged or kExitNotVerifiable and the line that says
// why; `written` is false (and no fault) when the tree cannot be written
// into memory, which the caller leaves to the sink to report as it reports
// any output that cannot be made.
// A picture turned upright is proved on its DCT coefficients instead
// (`turned`, see compareTurnedCoefficients): its pixels are not the input's
// pixels turned, since the inverse DCT and upsampling round differently.
struct TurnedPicture {
    BlockTurn turn;  // none moves: the pictures are compared as decoded
    bool trimmed = false;
};
Fault makeVerifiedOutput(Node& root, std::span<const std::uint8_t> input,
                         std::vector<std::uint8_t>& out, bool& written, Verification& verification,
                         const TurnedPicture& turned = {});

// The comparison of the pictures alone, for an output made already.
Fault verifyOutput(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output,
                   Verification& verification, const TurnedPicture& turned = {});

// A tree whose one node writes `bytes` as they are, without copying them:
// what a sink is given to write bytes that were verified. `bytes` must stay
// alive and unchanged while the tree is.
std::unique_ptr<Node> treeOfBytes(std::span<const std::uint8_t> bytes);

// For tests only: a change applied to every output made for verification
// before it is compared (one scan byte, a table entry), so that a test can
// see a verification fail and what the run then leaves. Nothing in the
// tool sets it; it is process-wide and meant to be set while no run is going.
using OutputAlteration = void (*)(std::vector<std::uint8_t>& output);
void setOutputAlterationForTests(OutputAlteration alteration);

}  // namespace jpegnorm
