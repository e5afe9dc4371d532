#pragma once

#include <cstdio>
#include <memory>

#include "tree/node.h"

namespace jpegnorm {

class InputBuffer;

// Parses the loaded input, normalises the tree when asked, and assigns depths:
// the tree ready to be written or described. Null when the input is rejected
// (the reason has been printed on standard error).
std::unique_ptr<Node> buildTree(InputBuffer& input, bool normalise);

// Writes the tree as JPEG into `file`, which it closes. Returns false when the
// tree could not be written whole or the file did not take every byte.
bool writeTree(Node& root, std::FILE* file);

}  // namespace jpegnorm
