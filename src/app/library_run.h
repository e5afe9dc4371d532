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

// The work of one input, shared by the library calls and the command's batch:
// parse, normalise, assign depths. Null when the input is rejected (the
// reason has been reported). `dropped` and `thumbnailBytes` receive what
// normalising left out.
std::unique_ptr<Node> normalizedTree(InputBuffer& input, const Options& options,
                                     std::vector<Dropped>& dropped, std::size_t& thumbnailBytes);

// Writes the tree into memory, with room made for `expected` bytes at once.
// False when the tree could not be written whole (the reason has been
// reported).
bool writeTreeToMemory(Node& root, std::vector<std::uint8_t>& out, std::size_t expected = 0);

// What writing the tree would give, compared with the input's bytes.
struct TreeComparison {
    bool written = false;  // false: the tree cannot be written (the reason has been reported)
    bool same = false;     // the bytes would be exactly the input's
    std::size_t size = 0;  // of the output
};

// Compares without holding the output, as far as the writer allows (see
// OutputStream::openComparing); otherwise writes it into memory first.
TreeComparison compareWithInput(Node& root, const InputBuffer& input);

// The lines a run reported, as the library hands them back.
std::vector<Message> toMessages(std::vector<Diagnostic> lines);

}  // namespace jpegnorm
