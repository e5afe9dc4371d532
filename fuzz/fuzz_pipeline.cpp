// Drives the whole run on one input: parse, normalise, assign depths, write
// the JPEG into a temporary file; the real code paths, in memory where the
// tool reads from a file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "app/pipeline.h"
#include "io/input_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputBuffer input;
    input.assign(data, size);
    std::unique_ptr<Node> root = buildTree(input, true);
    if (!root) {
        return 0;
    }
    if (std::FILE* out = std::tmpfile()) {
        writeTree(*root, out);
    }
    return 0;
}
