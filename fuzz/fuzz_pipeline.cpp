// Drives the whole run on one input held in memory: parse, normalise, assign
// depths, write the JPEG into a temporary file, and describe the tree as XML
// with its side files; the real code paths, from memory where the tool reads
// a file.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "app/pipeline.h"
#include "io/input_buffer.h"
#include "jpegnorm/jpegnorm.h"
#include "normalize/normalize.h"
#include "xml/xml.h"

using namespace jpegnorm;

namespace {

// Side files go to one directory for the whole run, in memory where it can.
const std::string& describeDirectory() {
    static const std::string directory = [] {
        char shm[] = "/dev/shm/jpegnorm-fuzz-XXXXXX";
        char tmp[] = "/tmp/jpegnorm-fuzz-XXXXXX";
        const char* made = mkdtemp(shm);
        if (made == nullptr) {
            made = mkdtemp(tmp);
        }
        return std::string(made == nullptr ? "." : made);
    }();
    return directory;
}

std::size_t nodesWithData(Node& node) {
    std::size_t count = node.size() > 0 ? 1 : 0;
    for (std::size_t i = 0; i < node.childCount(); ++i) {
        count += nodesWithData(*node.childAt(i));
    }
    return count;
}

// Each node with data is a file of its own: past this many, describing
// measures the file system, not the tool.
constexpr std::size_t kMaxSideFiles = 4096;

void describe(Node& root) {
    if (nodesWithData(root) > kMaxSideFiles) {
        return;
    }
    if (std::FILE* xml = std::tmpfile()) {
        writeXml(root, xml, describeDirectory());
        std::fclose(xml);
    }
}

}  // namespace

// One parse serves both commands: the tree is described as parsed (as
// jpegnorm-describe does without --normalized), then normalised, described
// and written as jpegnorm does. The library calls then run on the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputBuffer input;
    input.assign(data, size);
    std::unique_ptr<Node> root = buildTree(input, false);
    if (!root) {
        return 0;
    }
    describe(*root);
    normalize(*root);
    describe(*root);
    if (std::FILE* out = std::tmpfile()) {
        writeTree(*root, out);
    }
    // The library's way: into memory, its lines collected, what was dropped
    // counted.
    normalize(std::span<const std::uint8_t>(data, size));
    // Every block kept, and every kind of personal data taken out of it: the
    // XMP, IPTC and further-image edits run on whatever the input holds.
    Options privacy;
    privacy.keepXmp = privacy.keepIptc = privacy.keepComment = privacy.keepApp = true;
    privacy.dropGps = privacy.dropSerial = privacy.dropOwner = true;
    normalize(std::span<const std::uint8_t>(data, size), privacy);
    privacy.dropAll = privacy.keepRights = true;
    normalize(std::span<const std::uint8_t>(data, size), privacy);
    return 0;
}
