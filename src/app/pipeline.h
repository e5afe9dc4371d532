#pragma once

#include <cstdio>
#include <memory>

#include "io/fault.h"
#include "tree/node.h"

namespace jpegnorm {

class InputBuffer;
class OutputStream;
class NodeBudget;

// Scans the loaded input into a tree with the application segments this tool
// reads wired in (APP1 to the Exif parser), its nodes taken from `budget`;
// fails, printing nothing, with the scanner's failure when the input is
// rejected.
Expected<std::unique_ptr<Node>> parsedInput(InputBuffer& input, NodeBudget& budget);
// parsedInput, its failure said among the run's lines as the one-file form
// prints it (`sayParseFault`): null when the input is rejected.
std::unique_ptr<Node> parseInput(InputBuffer& input, NodeBudget& budget);
// The same with the default budget of one parse.
std::unique_ptr<Node> parseInput(InputBuffer& input);

// Parses the loaded input, normalises the tree when asked, and assigns depths:
// the tree ready to be written or described. Null when the input is rejected
// (the reason has been printed on standard error).
std::unique_ptr<Node> buildTree(InputBuffer& input, bool normalise);

// Writes the tree as JPEG through `stream`, which is open, and closes it: the
// one write step of every sink. Fails with Status::NotWritten, with the
// system's reason when the stream failed, without one when the tree could not
// be written whole (its writers have reported why).
Fault writeTree(Node& root, OutputStream& stream);

// The same into `file`, which it closes. Returns false when the tree could
// not be written whole or the file did not take every byte.
bool writeTree(Node& root, std::FILE* file);

}  // namespace jpegnorm
