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

// A picture turned upright is proved on its DCT coefficients instead
// (see compareTurnedCoefficients): its pixels are not the input's pixels
// turned, since the inverse DCT and upsampling round differently.
struct TurnedPicture {
    BlockTurn turn;  // none moves: the proof the options name
    bool trimmed = false;
};

// The bytes of an output made for a proof. A large output goes into a block
// mapped for it alone, aligned to and backed by huge pages where the system
// gives them on request: fresh memory is paid for by its page faults, and a
// 24-megapixel output takes a handful of them instead of two thousand (a few
// milliseconds, as long as the proof itself).
class ProvedOutput {
  public:
    ProvedOutput() = default;
    ~ProvedOutput();
    ProvedOutput(const ProvedOutput&) = delete;
    ProvedOutput& operator=(const ProvedOutput&) = delete;

    std::span<const std::uint8_t> bytes() const;

  private:
    friend Fault makeVerifiedOutput(Node&, std::span<const std::uint8_t>, VerifyProof,
                                    ProvedOutput&, bool&, Verification&, const TurnedPicture&);
    void unmap();

    void* mapping_ = nullptr;  // the block's mapping, or null
    std::size_t mappedSize_ = 0;
    std::uint8_t* block_ = nullptr;  // in the mapping, aligned
    std::size_t size_ = 0;
    std::vector<std::uint8_t> vector_;  // when there is no block
};

// The tree written into `out` and its pictures proved the input's by
// `proof` (`verification` says how they compare). Only an output that holds the
// input's pictures may reach the sink: `out` is what it gets then. Fails
// with Status::PictureChanged or Status::NotVerifiable and the line that says
// why; `written` is false (and no fault) when the tree cannot be written
// into memory, which the caller leaves to the sink to report as it reports
// any output that cannot be made.
Fault makeVerifiedOutput(Node& root, std::span<const std::uint8_t> input, VerifyProof proof,
                         ProvedOutput& out, bool& written, Verification& verification,
                         const TurnedPicture& turned = {});

// The proof alone, for an output made already (`--verify-pair`).
Fault verifyOutput(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output,
                   VerifyProof proof, Verification& verification,
                   const TurnedPicture& turned = {});

// The proof of an output that a sink wrote from `root` into the file at
// `path` and holds there until it is committed, read back from the file
// (a large one mapped, not copied), so that the bytes proved are those the
// destination will hold; an empty `path`: the sink wrote nothing, the
// output being the input's own bytes. A file its owner may not read is
// proved as `root` writes it into memory instead. Fails as
// makeVerifiedOutput does, and with kExitOutput when the file cannot be
// read back.
Fault verifyWrittenOutput(const std::string& path, Node& root, std::span<const std::uint8_t> input,
                          VerifyProof proof, Verification& verification,
                          const TurnedPicture& turned = {});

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

// For tests only: a change made to every file written for verification
// (see verifyWrittenOutput) before it is read back, such as one byte of it
// overwritten, so that a test can see a fault in the written bytes caught.
using WrittenFileAlteration = void (*)(const std::string& path);
void setWrittenFileAlterationForTests(WrittenFileAlteration alteration);

}  // namespace jpegnorm
