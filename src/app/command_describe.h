#pragma once

#include <string>

namespace jpegnorm {

// `jpegnorm-describe <in file> <out dir> [--normalized]`: describes the tree
// of one JPEG as <out dir>/tree.xml with the data side files beside it.
int runDescribeCommand(int argc, char** argv);

}  // namespace jpegnorm
