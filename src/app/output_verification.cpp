#include "app/output_verification.h"

#include <atomic>
#include <cstdio>

#include "io/diagnostics.h"
#include "io/output_stream.h"
#include "tree/node.h"
#include "verify/picture_comparison.h"
#include "verify/row_decoder.h"
#include "verify/structure_proof.h"

namespace jpegnorm {

namespace {

std::atomic<OutputAlteration> alterationForTests{nullptr};

// Room beyond the input's size for an output that grows: most outputs are
// smaller than their input.
constexpr std::size_t kOutputSlack = 64 * 1024;

bool writeIntoMemory(Node& root, std::vector<std::uint8_t>& out, std::size_t expected) {
    OutputStream stream;
    stream.openMemory(expected);
    const bool written = root.write(stream);
    const bool closed = stream.close();
    out = stream.takeMemory();
    return written && closed;
}

std::string placeOf(const Verification& v) {
    char text[160];
    if (v.what.empty()) {
        std::snprintf(text, sizeof text, "image %zu, component %zu, row %zu, column %zu", v.image,
                      v.component, v.row, v.column);
    } else if (v.what == "images") {
        std::snprintf(text, sizeof text, "image %zu is in one file only", v.image);
    } else if (v.what == "decoding") {
        std::snprintf(text, sizeof text, "image %zu of the output does not decode", v.image);
    } else {
        std::snprintf(text, sizeof text, "image %zu: its %s differs", v.image, v.what.c_str());
    }
    return text;
}

std::string structurePlaceOf(const Verification& v) {
    char text[160];
    if (v.what == "images") {
        std::snprintf(text, sizeof text, "image %zu is in one file only", v.image);
    } else if (v.what == "scans") {
        std::snprintf(text, sizeof text, "image %zu: its frames and scans differ", v.image);
    } else if (v.scan) {
        std::snprintf(text, sizeof text, "image %zu, scan %zu: its %s differs", v.image, *v.scan,
                      v.what.c_str());
    } else {
        std::snprintf(text, sizeof text, "image %zu: its %s differs", v.image, v.what.c_str());
    }
    return text;
}

Fault proveStructure(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output,
                     Verification& verification) {
    const StructureComparison comparison = compareStructures(input, output);
    if (comparison.same) {
        verification.verdict = Verification::Verdict::Verified;
        verification.images = comparison.images;
        return Fault::none();
    }
    verification.verdict = Verification::Verdict::Changed;
    verification.image = comparison.image;
    verification.scan = comparison.scan;
    verification.what = comparison.what;
    return Fault(kExitPictureChanged,
                 "output would change the picture (" + structurePlaceOf(verification) + ")");
}

Fault provePixels(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output,
                  Verification& verification) {
    if (!rowDecoderAvailable()) {
        verification.verdict = Verification::Verdict::NotVerifiable;
        return Fault(kExitNotVerifiable,
                     "not verifiable: this jpegnorm was built without libjpeg-turbo");
    }
    const PictureComparison comparison = comparePictures(input, output);
    switch (comparison.verdict) {
        case PictureVerdict::Same:
            verification.verdict = Verification::Verdict::Verified;
            verification.images = comparison.images;
            return Fault::none();
        case PictureVerdict::Differs:
            verification.verdict = Verification::Verdict::Changed;
            verification.image = comparison.difference.image;
            verification.component = comparison.difference.component;
            verification.row = comparison.difference.row;
            verification.column = comparison.difference.column;
            verification.what = comparison.difference.what;
            return Fault(kExitPictureChanged,
                         "output would change the picture (" + placeOf(verification) + ")");
        case PictureVerdict::NotVerifiable:
            break;
    }
    verification.verdict = Verification::Verdict::NotVerifiable;
    return Fault(kExitNotVerifiable,
                 "not verifiable: libjpeg-turbo cannot decode the input (" + comparison.reason + ")");
}

}  // namespace

Fault verifyOutput(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output,
                   VerifyProof proof, Verification& verification) {
    verification = Verification();
    verification.proof = proof;
    return proof == VerifyProof::Pixels ? provePixels(input, output, verification)
                                        : proveStructure(input, output, verification);
}

Fault makeVerifiedOutput(Node& root, std::span<const std::uint8_t> input, VerifyProof proof,
                         std::vector<std::uint8_t>& out, bool& written,
                         Verification& verification) {
    {
        // The sink says why a tree cannot be written when it is given it.
        DiagnosticsCapture unreported;
        written = writeIntoMemory(root, out, input.size() + kOutputSlack);
    }
    if (!written) {
        return Fault::none();
    }
    if (OutputAlteration alter = alterationForTests.load()) {
        alter(out);
    }
    return verifyOutput(input, out, proof, verification);
}

std::unique_ptr<Node> treeOfBytes(std::span<const std::uint8_t> bytes) {
    auto root = std::make_unique<Node>();
    // The aliasing constructor with no owner: the caller keeps the bytes.
    root->shareData(std::shared_ptr<const std::uint8_t>(std::shared_ptr<void>(), bytes.data()),
                    bytes.data(), bytes.size());
    return root;
}

void setOutputAlterationForTests(OutputAlteration alteration) {
    alterationForTests.store(alteration);
}

}  // namespace jpegnorm
