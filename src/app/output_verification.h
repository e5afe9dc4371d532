#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "io/fault.h"
#include "jpegnorm/jpegnorm.h"

namespace jpegnorm {

class Node;

// The tree written into `out` and its pictures proved the input's by
// `proof` (`verification` says how they compare). Only an output that holds the
// input's pictures may reach the sink: `out` is what it gets then. Fails
// with kExitPictureChanged or kExitNotVerifiable and the line that says
// why; `written` is false (and no fault) when the tree cannot be written
// into memory, which the caller leaves to the sink to report as it reports
// any output that cannot be made.
Fault makeVerifiedOutput(Node& root, std::span<const std::uint8_t> input, VerifyProof proof,
                         std::vector<std::uint8_t>& out, bool& written, Verification& verification);

// The proof alone, for an output made already (`--verify-pair`).
Fault verifyOutput(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output,
                   VerifyProof proof, Verification& verification);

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
