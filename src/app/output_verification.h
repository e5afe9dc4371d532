#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "jpegnorm/jpegnorm.h"

namespace jpegnorm {

class Node;

// The outcome of the verification step: kExitOk, kExitPictureChanged or
// kExitNotVerifiable with the line that says why (without newline), or
// kExitOutput when the tree cannot be written (the writer has said why).
struct VerifyStep {
    int status = 0;
    std::string message;
};

// The tree written into `out` and its pictures compared with the input's
// (`verification` says how they compare). Only an output that holds the
// input's pictures should reach the sink: `out` is what it gets then.
// An output whose bytes are the input's is the same picture without being
// decoded.
VerifyStep makeVerifiedOutput(Node& root, std::span<const std::uint8_t> input,
                              std::vector<std::uint8_t>& out, Verification& verification);

// The comparison of the pictures alone, for an output made already.
VerifyStep verifyOutput(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output,
                        Verification& verification);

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
