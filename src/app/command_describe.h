#pragma once

#include <string>

namespace jpegnorm {

class InputBuffer;
class Node;

// Parses `input` (normalised when asked) and describes its tree into
// `outDir`, which is created when missing. Reports every failure and returns
// the command's exit status. The description is made whole in a staging
// directory inside `outDir` and only then moved into place, tree.xml last,
// so that a failure at any point leaves the old description as it was: the
// directory holds the old description or the new one, never a mix. An
// input that changed under the run (see `InputBuffer::stillAsLoaded`) keeps
// nothing and fails as one that cannot be loaded, named by `inPath`.
int describeInput(InputBuffer& input, const std::string& outDir, bool normalized,
                  const char* inPath);
int describeTree(Node& root, const std::string& outDir, const InputBuffer& input,
                 const char* inPath);

// `jpegnorm-describe <in file> <out dir> [--normalized]`: describes the tree
// of one JPEG as <out dir>/tree.xml with the data side files beside it.
int runDescribeCommand(int argc, char** argv);

}  // namespace jpegnorm
