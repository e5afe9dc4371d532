#include "app/output_verification.h"

#include <atomic>
#include <cstdio>

#include "io/diagnostics.h"
#include "io/output_stream.h"
#include "tree/node.h"
#include "verify/decoded_picture.h"
#include "verify/picture_comparison.h"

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
    char text[200];
    if (v.what.empty()) {
        std::snprintf(text, sizeof text, "image %zu, component %zu, row %zu, column %zu", v.image,
                      v.component, v.row, v.column);
    } else if (v.what == "DCT coefficients") {
        std::snprintf(text, sizeof text,
                      "image %zu, component %zu: the DCT coefficients of the block at block row "
                      "%zu, column %zu are not the input's turned",
                      v.image, v.component, v.row, v.column);
    } else if (v.what == "images") {
        std::snprintf(text, sizeof text, "image %zu is in one file only", v.image);
    } else if (v.what == "decoding") {
        std::snprintf(text, sizeof text, "image %zu of the output does not decode", v.image);
    } else {
        std::snprintf(text, sizeof text, "image %zu: its %s differs", v.image, v.what.c_str());
    }
    return text;
}

}  // namespace

Fault verifyOutput(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output,
                   Verification& verification, const TurnedPicture& turned) {
    verification = Verification();
    if (!pictureDecoderAvailable()) {
        verification.verdict = Verification::Verdict::NotVerifiable;
        return Fault(kExitNotVerifiable,
                     "not verifiable: this jpegnorm was built without libjpeg-turbo's TurboJPEG");
    }
    if (turned.turn.moves() && !coefficientReaderAvailable()) {
        verification.verdict = Verification::Verdict::NotVerifiable;
        return Fault(kExitNotVerifiable,
                     "not verifiable: this jpegnorm was built without libjpeg's coefficient "
                     "reader (Debian: libjpeg62-turbo-dev), which proves a turned picture");
    }
    const PictureComparison comparison =
        turned.turn.moves() ? compareTurnedCoefficients(input, output, turned.turn, turned.trimmed)
                            : comparePictures(input, output);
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

Fault makeVerifiedOutput(Node& root, std::span<const std::uint8_t> input,
                         std::vector<std::uint8_t>& out, bool& written, Verification& verification,
                         const TurnedPicture& turned) {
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
    return verifyOutput(input, out, verification, turned);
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
