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

// One scan over the input. At most one raw-data node is pending: it collects
// bytes that belong to no marker, with the FF 00 pairs and restart markers
// inside entropy-coded data, and is attached when a marker it does not absorb
// arrives. A node still pending at the end of the input is dropped.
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
        if (*input_.here() != kMarkerPrefix) {
            // No node is left for these bytes: fail as a segment that cannot be read.
            if (!appendRun()) {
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
        if (pending_) {
            // T.81 B.1.1.5 and B.2.1: inside entropy-coded data FF 00 is a
            // data byte and RSTn a restart, whatever frame type the file uses.
            if (code == kCodeStuffed || isRestartCode(code)) {
                const std::uint8_t pair[2] = {kMarkerPrefix, code};
                pending_->appendData(pair, 2);
                return Step::Continue;
            }
            // T.81 B.1.1.2: a marker may be preceded by fill bytes 0xFF. The
            // first one stays with the data, so the bytes come back as they
            // were, and the second is read again as a marker's prefix.
            if (code == kMarkerPrefix) {
                pending_->appendData(&code, 1);
                input_.seek(-1, 1);
                return Step::Continue;
            }
            root_.addChild(std::move(pending_));
        }
        return handleMarker(code);
    }

    // Takes the whole run of raw bytes at once: everything up to the first
    // 0xFF that is not followed by 00, a restart code or a fill byte (or up to
    // the end of the input). A loaded input lends the run to the node, which
    // then holds the scan data without a copy; other input is copied once at
    // its size.
    bool appendRun() {
        if (!pending_ && !budget_.take()) {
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
                break;
            }
            if (p[1] == kMarkerPrefix) {
                // Fill bytes before a marker: all but the last 0xFF are data.
                while (end - p >= 2 && p[1] == kMarkerPrefix) {
                    ++p;
                }
                continue;
            }
            if (!(p[1] == kCodeStuffed || isRestartCode(p[1]))) {
                break;
            }
            p += 2;
        }
        if (!pending_) {
            pending_ = std::make_unique<Node>();
        }
        const std::size_t count = static_cast<std::size_t>(p - start);
        if (input_.block()) {
            pending_->shareData(input_.block(), start, count);
        } else {
            pending_->appendData(start, count);
        }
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
            return Step::Done;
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
    std::unique_ptr<Node> pending_;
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
