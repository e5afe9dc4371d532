#include "jpeg/scanner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "io/diagnostics.h"
#include "io/input_buffer.h"
#include "jpeg/frame_header.h"
#include "jpeg/markers.h"

namespace jpegnorm {

namespace {

// The two phases differ in what ends them and what they report.
enum class Phase { BeforeFrame, FromFrame };

enum class Step { Continue, Done, Failed };

// One scan over the input. Each run of bytes that belong to no marker becomes
// one raw-data node, with the FF 00 pairs and restart markers inside
// entropy-coded data; a run ends at a marker or at the end of the input, so a
// file cut inside its scan data keeps what it holds.
class Scanner {
  public:
    Scanner(InputBuffer& input, Node& root, Phase phase, const ScanSetup& setup)
        : input_(input), root_(root), phase_(phase), setup_(setup), budget_(setup.budget) {}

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
                reportSegmentFailure(*input_.here());
                return Step::Failed;
            }
            return Step::Continue;
        }
        input_.seek(1, 1);
        std::uint8_t code;
        if (!input_.readByte(code)) {
            if (phase_ == Phase::FromFrame) {
                report(Severity::Error, "error(3)\n");
            }
            return Step::Failed;
        }
        const Step step = handleMarker(code);
        // T.81 B.1.1.5 and B.2.3: entropy-coded data follows each scan header.
        inScanData_ = markerCode(code) == kMarkerSos;
        return step;
    }

    // Whether the bytes at the cursor are data rather than a marker: a byte
    // other than 0xFF, or, inside a scan's entropy-coded data, FF 00, a
    // restart marker, a fill byte before a marker, or a last 0xFF where the
    // input was cut.
    bool startsData() const {
        const std::uint8_t* p = input_.here();
        if (*p != kMarkerPrefix) {
            return true;
        }
        return inScanData_ && (input_.available() < 2 || continuesData(p[1]));
    }

    // T.81 B.1.1.2, B.1.1.5 and B.2.1: what may follow 0xFF inside
    // entropy-coded data without ending it.
    static bool continuesData(std::uint8_t code) {
        return code == kCodeStuffed || isRestartCode(code) || code == kMarkerPrefix;
    }

    // Takes the whole run of raw bytes at once: everything up to the first
    // 0xFF that is not followed by 00, a restart code or a fill byte (or up to
    // the end of the input, a last 0xFF included when the input ends inside
    // scan data), as one raw-data node. A loaded input lends the run to the
    // node, which then holds the scan data without a copy; other input is
    // copied once at its size.
    bool takeRun() {
        if (!budget_.take()) {
            return false;
        }
        const std::uint8_t* start = input_.here();
        const std::uint8_t* end = start + input_.available();
        const std::uint8_t* p = start;
        for (;;) {
            p = static_cast<const std::uint8_t*>(
                std::memchr(p, kMarkerPrefix, static_cast<std::size_t>(end - p)));
            if (p == nullptr) {
                p = end;
                break;
            }
            if (end - p < 2) {
                if (inScanData_) {
                    p = end;
                }
                break;
            }
            if (!continuesData(p[1])) {
                break;
            }
            // A fill byte is data; the 0xFF after it is looked at again, as
            // the last one before a marker is its prefix.
            p += p[1] == kMarkerPrefix ? 1 : 2;
        }
        auto run = std::make_unique<Node>();
        const std::size_t count = static_cast<std::size_t>(p - start);
        if (input_.block()) {
            run->shareData(input_.block(), start, count);
        } else {
            run->appendData(start, count);
        }
        root_.addChild(std::move(run));
        input_.seek(p - start, 1);
        return true;
    }

    Step handleMarker(std::uint8_t code) {
        if (code == kCodeEoi) {
            if (!budget_.take()) {
                reportSegmentFailure(code);
                return Step::Failed;
            }
            root_.addChild(std::make_unique<Node>(kMarkerEoi));
            return keepTrailer() ? Step::Done : Step::Failed;
        }
        if (phase_ == Phase::BeforeFrame && code == kCodeSof0) {
            if (!budget_.take() || !parseScan(input_, root_, setup_)) {
                report(Severity::Error, "error(1)\n");
                return Step::Failed;
            }
            return Step::Done;
        }
        if (!parseSegment(input_, root_, code, setup_)) {
            reportSegmentFailure(code);
            return Step::Failed;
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
            reportSegmentFailure(kCodeEoi);
            return false;
        }
        auto trailer = std::make_unique<Node>();
        const std::size_t count = input_.available();
        if (input_.block()) {
            trailer->shareData(input_.block(), input_.here(), count);
        } else {
            trailer->appendData(input_.here(), count);
        }
        input_.seek(static_cast<std::int64_t>(count), 1);
        root_.addChild(std::move(trailer));
        return true;
    }

    void reportSegmentFailure(std::uint8_t code) const {
        if (phase_ == Phase::BeforeFrame) {
            report(Severity::Error, "error(2) - 0xFF%02X\n", code);
        } else {
            report(Severity::Error, "error(4)\n");
        }
    }

    InputBuffer& input_;
    Node& root_;
    Phase phase_;
    const ScanSetup& setup_;
    NodeBudget& budget_;
    bool inScanData_ = false;  // since the last marker, which was SOS
};
}  // namespace

std::unique_ptr<Node> parseJpeg(InputBuffer& input, const ScanSetup& setup) {
    std::uint8_t b0, b1;
    if (!input.readByte(b0) || !input.readByte(b1) || b0 != kMarkerPrefix || b1 != kCodeSoi) {
        report(Severity::Error, "SOI not found!\n");
        return nullptr;
    }
    if (!setup.budget.take(2)) {  // the root and SOI
        report(Severity::Error, "error(2) - 0xFF%02X\n", kCodeSoi);
        return nullptr;
    }
    auto root = std::make_unique<Node>();
    root->addChild(std::make_unique<Node>(kMarkerSoi));
    Scanner scanner(input, *root, Phase::BeforeFrame, setup);
    if (scanner.run() == Step::Failed) {
        return nullptr;
    }
    return root;
}

bool parseScan(InputBuffer& input, Node& root, const ScanSetup& setup) {
    std::unique_ptr<FrameHeader> frame = parseFrameHeader(input);
    if (!frame) {
        return false;
    }
    root.addChild(std::move(frame));
    Scanner scanner(input, root, Phase::FromFrame, setup);
    return scanner.run() != Step::Failed;
}

bool parseSegment(InputBuffer& input, Node& parent, std::uint8_t marker, const ScanSetup& setup) {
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
    std::uint16_t length;
    if (!input.readU16BE(length) || length < 2 || !input.has(length - 2)) {
        return false;
    }
    auto segment = std::make_unique<Node>(markerCode(marker));
    segment->hasLengthField = true;
    // Shared with a loaded input like the scan data, so that a flood of
    // segments costs no copy of their bodies.
    const std::size_t bodySize = static_cast<std::size_t>(length - 2);
    if (input.block()) {
        segment->shareData(input.block(), input.here(), bodySize);
    } else {
        segment->appendData(input.here(), bodySize);
    }
    input.seek(length - 2, 1);
    parent.addChild(std::move(segment));
    return true;
}

}  // namespace jpegnorm
