#include "jpeg/scanner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "io/byte_cursor.h"
#include "io/fault.h"
#include "jpeg/frame_header.h"
#include "jpeg/markers.h"
#include "jpeg/table_segment.h"

namespace jpegnorm {

namespace {

// The two phases differ in what ends them and what they report.
enum class Phase { BeforeFrame, FromFrame };

enum class Step { Continue, Done, Failed };

// The end of a reason for an input that stops before what it announces.
constexpr const char* kCutOff = "the file is cut off";

// A segment's name in a reason: T.81 table B.1's, "0xFFnn" for the others.
std::string segmentName(std::uint8_t code) {
    const std::uint16_t marker = markerCode(code);
    if (isApplicationCode(code)) {
        return "APP" + std::to_string(code - kCodeApp0);
    }
    switch (marker) {
        case kMarkerDht:
            return "DHT";
        case kMarkerDqt:
            return "DQT";
        case kMarkerSos:
            return "SOS";
        case kMarkerDri:
            return "DRI";
        case kMarkerCom:
            return "COM";
        default:
            break;
    }
    char name[8];
    std::snprintf(name, sizeof name, "0xFF%02X", code);
    return name;
}

// Why a file is no JPEG stream, from its first bytes: what it is when its
// signature says so (a photo saved as HEIC or PNG under a .jpg name).
std::string notJpegReason(const ByteCursor& input) {
    const std::span<const std::uint8_t> bytes = input.bytes();
    if (bytes.empty()) {
        return "the file is empty";
    }
    using namespace std::string_view_literals;
    struct Signature {
        std::size_t at;
        std::string_view bytes;
        const char* format;
    };
    static constexpr Signature kSignatures[] = {
        {0, "\x89PNG"sv, "PNG"},   {0, "GIF8"sv, "GIF"},      {0, "II*\0"sv, "TIFF"},
        {0, "MM\0*"sv, "TIFF"},    {4, "ftypheic"sv, "HEIC"}, {4, "ftypheix"sv, "HEIC"},
        {4, "ftypmif1"sv, "HEIF"}, {4, "ftypavif"sv, "AVIF"}, {8, "WEBP"sv, "WebP"},
        {0, "BM"sv, "BMP"},
    };
    for (const Signature& signature : kSignatures) {
        if (bytes.size() >= signature.at + signature.bytes.size() &&
            std::memcmp(bytes.data() + signature.at, signature.bytes.data(),
                        signature.bytes.size()) == 0) {
            return std::string("the file is a ") + signature.format + " image, not a JPEG file";
        }
    }
    return "the file does not begin with a JPEG marker (FF D8): it is not a JPEG file";
}

// The node of a segment whose body is `body`: the table and scan segments,
// which normalising looks into, are read once, here, into values beside
// their bytes; any other segment is its bytes alone.
std::unique_ptr<Node> segmentNode(std::uint16_t code, std::span<const std::uint8_t> body) {
    if (code == kMarkerDqt || code == kMarkerDht) {
        return std::make_unique<TableSegment>(code, body.data(), body.size());
    }
    if (code == kMarkerSos) {
        return std::make_unique<ScanSegment>(body.data(), body.size());
    }
    return std::make_unique<Node>(code);
}

// One scan over the input. Each run of bytes that belong to no marker becomes
// one raw-data node, with the FF 00 pairs, restart markers and fill bytes
// inside it; fill bytes before a marker where no run is pending are a run of
// their own. A run ends at a marker or at the end of the input, so a file cut
// inside its scan data keeps what it holds.
class Scanner {
  public:
    Scanner(ByteCursor& input, Node& root, Phase phase, const ScanSetup& setup)
        : input_(input), root_(root), phase_(phase), setup_(setup), budget_(setup.budget) {}

    // Why the run failed, when it did (see `fail`).
    const Fault& failure() const { return failure_; }

    // Runs until EOI, the end of the input or a failure.
    Step run() {
        for (;;) {
            const Step step = next();
            if (step != Step::Continue) {
                return step;
            }
        }
    }

  private:
    Step next() {
        if (!input_.has(1)) {
            return Step::Done;
        }
        if (startsData()) {
            // No node is left for these bytes: fail as a segment that cannot be read.
            if (!takeRun()) {
                return fail(segmentFailure(input_.rest()[0]));
            }
            return Step::Continue;
        }
        input_.skip(1);
        const std::uint8_t code = input_.readU8();
        if (input_.failed()) {
            if (phase_ == Phase::FromFrame) {
                const std::string reason = std::string("the file ends inside a marker: ") + kCutOff;
                return fail(Fault(Status::Rejected, reason).withCode("error(3)", reason));
            }
            return fail(Fault::reported(Status::Rejected));
        }
        markerEnd_ = input_.position();
        const Step step = handleMarker(code);
        // T.81 B.1.1.5 and B.2.3: entropy-coded data follows each scan header.
        inScanData_ = markerCode(code) == kMarkerSos;
        return step;
    }

    // Whether the bytes at the cursor are data rather than a marker: a byte
    // other than 0xFF, a fill byte before a marker (T.81 B.1.1.2, in both
    // phases), or, inside a scan's entropy-coded data, FF 00, a restart
    // marker or a last 0xFF where the input was cut.
    bool startsData() const {
        const std::uint8_t* p = input_.rest().data();
        if (*p != kMarkerPrefix) {
            return true;
        }
        if (input_.remaining() < 2) {
            return inScanData_;
        }
        return p[1] == kMarkerPrefix || (inScanData_ && continuesData(p[1]));
    }

    // T.81 B.1.1.2, B.1.1.5 and B.2.1: what may follow 0xFF inside
    // entropy-coded data without ending it.
    static bool continuesData(std::uint8_t code) {
        return code == kCodeStuffed || isRestartCode(code) || code == kMarkerPrefix;
    }

    // Takes the whole run of raw bytes at once as one raw-data node. A loaded
    // input lends the run to the node, which then holds the scan data without
    // a copy; other input is copied once at its size.
    bool takeRun() {
        if (!budget_.take()) {
            return false;
        }
        const std::span<const std::uint8_t> rest = input_.rest();
        const std::uint8_t* start = rest.data();
        const std::uint8_t* end = start + rest.size();
        // Outside scan data, fill bytes that no run of data precedes are a
        // run of their own, so that the layers above tell them from stray
        // bytes and keep them with the marker they precede.
        const std::uint8_t* p =
            !inScanData_ && *start == kMarkerPrefix ? fillEnd(start, end) : dataEnd(start, end);
        auto run = std::make_unique<Node>();
        const std::size_t count = static_cast<std::size_t>(p - start);
        if (input_.block()) {
            run->shareData(input_.block(), start, count);
        } else {
            run->appendData(start, count);
        }
        root_.addChild(std::move(run));
        input_.skip(p - start);
        return true;
    }

    // Everything up to the first 0xFF that is not followed by 00, a restart
    // code or a fill byte, or up to the end of the input; a last 0xFF where
    // the input ends belongs to the run only inside scan data.
    const std::uint8_t* dataEnd(const std::uint8_t* p, const std::uint8_t* end) const {
        for (;;) {
            p = static_cast<const std::uint8_t*>(
                std::memchr(p, kMarkerPrefix, static_cast<std::size_t>(end - p)));
            if (p == nullptr) {
                return end;
            }
            if (end - p < 2) {
                return inScanData_ ? end : p;
            }
            if (!continuesData(p[1])) {
                return p;
            }
            // A fill byte is data; the 0xFF after it is looked at again, as
            // the last one before a marker is its prefix.
            p += p[1] == kMarkerPrefix ? 1 : 2;
        }
    }

    // Every 0xFF of a run of fill bytes but the last, which is the prefix of
    // the marker they precede.
    static const std::uint8_t* fillEnd(const std::uint8_t* p, const std::uint8_t* end) {
        while (end - p >= 2 && p[1] == kMarkerPrefix) {
            ++p;
        }
        return p;
    }

    Step handleMarker(std::uint8_t code) {
        if (code == kCodeEoi) {
            if (!budget_.take()) {
                return fail(segmentFailure(code));
            }
            root_.addChild(std::make_unique<Node>(kMarkerEoi));
            return keepTrailer() ? Step::Done : Step::Failed;
        }
        if (phase_ == Phase::BeforeFrame && code == kCodeSof0) {
            // The lines of the frame header or its scan come first, then this one.
            const Fault scan = budget_.take() ? parseScan(input_, root_, setup_)
                                              : Fault::reported(Status::Rejected);
            if (scan) {
                return fail(scan.withCode("error(1)"));
            }
            return Step::Done;
        }
        if (!parseSegment(input_, root_, code, setup_)) {
            return fail(segmentFailure(code));
        }
        return Step::Continue;
    }

    // Bytes after the primary image's EOI are no part of its marker stream,
    // but they are often data another reader finds by offset: the further
    // images of a multi-picture file (CIPA DC-007 5.2), gain maps, depth maps.
    // They become one raw-data node behind EOI, kept byte for byte.
    bool keepTrailer() {
        if (!input_.has(1)) {
            return true;
        }
        if (!budget_.take()) {
            fail(segmentFailure(kCodeEoi));
            return false;
        }
        auto trailer = std::make_unique<Node>();
        const std::span<const std::uint8_t> bytes = input_.readBytes(input_.remaining());
        if (input_.block()) {
            trailer->shareData(input_.block(), bytes.data(), bytes.size());
        } else {
            trailer->appendData(bytes.data(), bytes.size());
        }
        root_.addChild(std::move(trailer));
        return true;
    }

    Step fail(Fault failure) {
        failure_ = std::move(failure);
        return Step::Failed;
    }

    // A segment that cannot be read: "error(2) - 0xFFnn" before the frame,
    // "error(4)" from it.
    Fault segmentFailure(std::uint8_t code) {
        const std::string reason = segmentFailureReason(code);
        char text[24];
        if (phase_ == Phase::BeforeFrame) {
            std::snprintf(text, sizeof text, "error(2) - 0xFF%02X", code);
        } else {
            std::snprintf(text, sizeof text, "error(4)");
        }
        return Fault(Status::Rejected, reason).withCode(text, reason);
    }

    // Why the segment whose marker code ends at `markerEnd_` failed; the
    // readers fail only where T.81 B.1.1.4 does not hold or the nodes run out.
    std::string segmentFailureReason(std::uint8_t code) {
        const std::string name = "segment " + segmentName(code);
        if (budget_.ranOut()) {
            return "the file holds more segments and values than a JPEG file can hold "
                   "sensibly: it was not read to its end";
        }
        ByteCursor segment = input_.at(markerEnd_);
        const std::uint16_t length = segment.readU16BE();
        if (segment.failed()) {
            return "the file ends inside the length of " + name + ": " + kCutOff;
        }
        if (length < 2) {
            return name + " has a length of " + std::to_string(length) +
                   ", less than its own length field: the file is damaged";
        }
        if (!segment.has(length - 2)) {
            return name + " runs past the end of the file: " + kCutOff;
        }
        return name + " cannot be read";
    }

    ByteCursor& input_;
    Node& root_;
    Phase phase_;
    const ScanSetup& setup_;
    NodeBudget& budget_;
    bool inScanData_ = false;  // since the last marker, which was SOS
    std::int64_t markerEnd_ = 0;  // where the code byte of the last marker ends
    Fault failure_ = Fault::none();
};
}  // namespace

Expected<std::unique_ptr<Node>> parseJpeg(ByteCursor& input, const ScanSetup& setup) {
    const std::uint8_t b0 = input.readU8();
    const std::uint8_t b1 = input.readU8();
    if (input.failed() || b0 != kMarkerPrefix || b1 != kCodeSoi) {
        const std::string reason = notJpegReason(input);
        return Fault(Status::Rejected, reason).withCode("SOI not found!", reason);
    }
    if (!setup.budget.take(2)) {  // the root and SOI
        char text[24];
        std::snprintf(text, sizeof text, "error(2) - 0xFF%02X", kCodeSoi);
        return Fault::reported(Status::Rejected).withCode(text);
    }
    auto root = std::make_unique<Node>();
    root->addChild(std::make_unique<Node>(kMarkerSoi));
    Scanner scanner(input, *root, Phase::BeforeFrame, setup);
    if (scanner.run() == Step::Failed) {
        return scanner.failure();
    }
    return root;
}

Fault parseScan(ByteCursor& input, Node& root, const ScanSetup& setup) {
    Expected<std::unique_ptr<FrameHeader>> frame = parseFrameHeader(input);
    if (!frame.ok()) {
        return frame.fault();
    }
    root.addChild(std::move(*frame));
    Scanner scanner(input, root, Phase::FromFrame, setup);
    if (scanner.run() == Step::Failed) {
        return scanner.failure();
    }
    return Fault::none();
}

bool isFillRun(const Node& node) {
    return node.code == 0 && node.size() > 0 &&
           std::all_of(node.data(), node.data() + node.size(),
                       [](std::uint8_t byte) { return byte == kMarkerPrefix; });
}

bool parseSegment(ByteCursor& input, Node& parent, std::uint8_t marker, const ScanSetup& setup) {
    if (isApplicationCode(marker)) {
        if (const SegmentReader reader = setup.appReaders[marker - kCodeApp0]) {
            return reader(input, parent, setup.budget);
        }
    }
    if (!setup.budget.take()) {
        return false;
    }
    // T.81 B.1.1.4: Lp counts itself, so it is at least 2, and the body must
    // lie inside the input.
    const std::uint16_t length = input.readU16BE();
    if (input.failed() || length < 2 || !input.has(length - 2)) {
        return false;
    }
    const std::span<const std::uint8_t> body = input.readBytes(length - 2);
    std::unique_ptr<Node> segment = segmentNode(markerCode(marker), body);
    segment->hasLengthField = true;
    // Shared with a loaded input like the scan data, so that a flood of
    // segments costs no copy of their bodies.
    if (input.block()) {
        segment->shareData(input.block(), body.data(), body.size());
    } else {
        segment->appendData(body.data(), body.size());
    }
    parent.addChild(std::move(segment));
    return true;
}

}  // namespace jpegnorm
