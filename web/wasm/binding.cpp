// The WebAssembly door of the library: the byte calls of <jpegnorm/jpegnorm.h>
// (normalize, checkNormalized, the kind names) as C functions the JavaScript
// module calls. One call makes one Outcome on the heap; JavaScript reads it
// through the accessors below and frees it. Kinds arrive as the comma lists
// `--keep` and `--drop` take, so they are checked by the library's own table.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "jpegnorm/jpegnorm.h"

namespace {

struct Outcome {
    int status = 0;
    std::vector<std::uint8_t> output;
    bool normalized = false;  // a check's answer
    std::vector<jpegnorm::Message> messages;
    std::vector<jpegnorm::Dropped> dropped;
    std::size_t thumbnailBytes = 0;
    jpegnorm::Verification verification;
};

// The exit status of a usage error (a kind the tool does not know), as the
// command gives it.
constexpr int kUsageStatus = 1;

// The kinds chosen by the caller's lists, or the reason one is refused.
bool chooseKinds(const char* keep, const char* drop, jpegnorm::Options& options,
                 Outcome& outcome) {
    std::string reason;
    if ((*keep != '\0' && !jpegnorm::chooseKept(keep, options, reason)) ||
        (*drop != '\0' && !jpegnorm::chooseDropped(drop, options, reason))) {
        outcome.status = kUsageStatus;
        outcome.messages.push_back({jpegnorm::Message::Kind::Error, reason + "\n", {}});
        return false;
    }
    return true;
}

const jpegnorm::Message* messageAt(const Outcome* outcome, std::size_t index) {
    return index < outcome->messages.size() ? &outcome->messages[index] : nullptr;
}

const jpegnorm::Dropped* droppedAt(const Outcome* outcome, std::size_t index) {
    return index < outcome->dropped.size() ? &outcome->dropped[index] : nullptr;
}

}  // namespace

extern "C" {

// The proof `verify` asks for: 0 none, 1 the structural proof, 2 the pixels
// decoded (which this build has no decoder for, and refuses).
constexpr int kVerifyStructure = 1;
constexpr int kVerifyPixels = 2;

// Normalises (check 0) or checks (check 1) `size` bytes at `input`. Null only
// when there is no memory even for the outcome.
EMSCRIPTEN_KEEPALIVE Outcome* jn_run(const std::uint8_t* input, std::size_t size,
                                     const char* keep, const char* drop, int verify, int check) {
    try {
        auto* outcome = new Outcome;
        jpegnorm::Options options;
        options.verify = verify == kVerifyStructure || verify == kVerifyPixels;
        options.verifyProof =
            verify == kVerifyPixels ? jpegnorm::VerifyProof::Pixels : jpegnorm::VerifyProof::Structure;
        if (!chooseKinds(keep, drop, options, *outcome)) {
            return outcome;
        }
        const std::span<const std::uint8_t> bytes(input, size);
        if (check != 0) {
            jpegnorm::CheckResult result = jpegnorm::checkNormalized(bytes, options);
            outcome->status = static_cast<int>(result.status);
            outcome->normalized = result.normalized;
            outcome->messages = std::move(result.messages);
            return outcome;
        }
        jpegnorm::Result result = jpegnorm::normalize(bytes, options);
        outcome->status = static_cast<int>(result.status);
        outcome->output = std::move(result.output);
        outcome->messages = std::move(result.messages);
        outcome->dropped = std::move(result.dropped);
        outcome->thumbnailBytes = result.thumbnailBytes;
        outcome->verification = std::move(result.verification);
        return outcome;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

EMSCRIPTEN_KEEPALIVE void jn_free(Outcome* outcome) {
    delete outcome;
}

EMSCRIPTEN_KEEPALIVE int jn_status(const Outcome* outcome) {
    return outcome->status;
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* jn_output(const Outcome* outcome) {
    return outcome->output.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t jn_output_size(const Outcome* outcome) {
    return outcome->output.size();
}

EMSCRIPTEN_KEEPALIVE int jn_normalized(const Outcome* outcome) {
    return outcome->normalized ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE std::size_t jn_thumbnail_bytes(const Outcome* outcome) {
    return outcome->thumbnailBytes;
}

EMSCRIPTEN_KEEPALIVE std::size_t jn_message_count(const Outcome* outcome) {
    return outcome->messages.size();
}

// 0 info, 1 error, 2 warning: Message::Kind's order.
EMSCRIPTEN_KEEPALIVE int jn_message_kind(const Outcome* outcome, std::size_t index) {
    const jpegnorm::Message* message = messageAt(outcome, index);
    return message != nullptr ? static_cast<int>(message->kind) : -1;
}

EMSCRIPTEN_KEEPALIVE const char* jn_message_text(const Outcome* outcome, std::size_t index) {
    const jpegnorm::Message* message = messageAt(outcome, index);
    return message != nullptr ? message->text.c_str() : "";
}

EMSCRIPTEN_KEEPALIVE std::size_t jn_dropped_count(const Outcome* outcome) {
    return outcome->dropped.size();
}

EMSCRIPTEN_KEEPALIVE const char* jn_dropped_kind(const Outcome* outcome, std::size_t index) {
    const jpegnorm::Dropped* dropped = droppedAt(outcome, index);
    return dropped != nullptr ? dropped->kind.c_str() : "";
}

EMSCRIPTEN_KEEPALIVE std::size_t jn_dropped_times(const Outcome* outcome, std::size_t index) {
    const jpegnorm::Dropped* dropped = droppedAt(outcome, index);
    return dropped != nullptr ? dropped->count : 0;
}

EMSCRIPTEN_KEEPALIVE std::size_t jn_dropped_bytes(const Outcome* outcome, std::size_t index) {
    const jpegnorm::Dropped* dropped = droppedAt(outcome, index);
    return dropped != nullptr ? dropped->bytes : 0;
}

EMSCRIPTEN_KEEPALIVE const char* jn_dropped_name(const Outcome* outcome, std::size_t index) {
    const jpegnorm::Dropped* dropped = droppedAt(outcome, index);
    return dropped != nullptr ? dropped->name.c_str() : "";
}

// The image and block of a part of a block that stays; the block is empty
// for a segment or a part of the primary image's Exif data.
EMSCRIPTEN_KEEPALIVE std::size_t jn_dropped_image(const Outcome* outcome, std::size_t index) {
    const jpegnorm::Dropped* dropped = droppedAt(outcome, index);
    return dropped != nullptr ? dropped->image : 0;
}

EMSCRIPTEN_KEEPALIVE const char* jn_dropped_block(const Outcome* outcome, std::size_t index) {
    const jpegnorm::Dropped* dropped = droppedAt(outcome, index);
    return dropped != nullptr ? dropped->block.c_str() : "";
}

// Verification::Verdict's order: 0 not asked, 1 verified, 2 changed, 3 not verifiable.
EMSCRIPTEN_KEEPALIVE int jn_verdict(const Outcome* outcome) {
    return static_cast<int>(outcome->verification.verdict);
}

EMSCRIPTEN_KEEPALIVE std::size_t jn_verified_images(const Outcome* outcome) {
    return outcome->verification.images;
}

// 0 the structural proof, 1 the decoded pixels: VerifyProof's order.
EMSCRIPTEN_KEEPALIVE int jn_verified_proof(const Outcome* outcome) {
    return static_cast<int>(outcome->verification.proof);
}

// Whether the proof `verify` names can be made here: the structural proof
// always, the decoded pixels only with libjpeg built in.
EMSCRIPTEN_KEEPALIVE int jn_verify_available(int verify) {
    return verify == kVerifyStructure || (verify == kVerifyPixels && jpegnorm::verifyAvailable())
               ? 1
               : 0;
}

EMSCRIPTEN_KEEPALIVE const char* jn_version() {
    return jpegnorm::version();
}

}  // extern "C"
