#include "app/pipeline.h"

#include "io/input_buffer.h"
#include "io/output_stream.h"
#include "jpeg/scanner.h"
#include "normalize/normalize.h"

namespace jpegnorm {

std::unique_ptr<Node> buildTree(InputBuffer& input, bool normalise) {
    std::unique_ptr<Node> root = parseJpeg(input);
    if (!root) {
        return nullptr;
    }
    if (normalise) {
        normalize(*root);
    }
    root->assignDepths();
    return root;
}

bool writeTree(Node& root, std::FILE* file) {
    OutputStream stream;
    if (!stream.adopt(file)) {
        return false;
    }
    const bool written = root.write(stream);
    const bool closed = stream.close();
    return written && closed;
}

}  // namespace jpegnorm
