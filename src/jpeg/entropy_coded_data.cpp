#include "jpeg/entropy_coded_data.h"

#include <algorithm>
#include <vector>

#include "jpeg/markers.h"

namespace jpegnorm {

namespace {

constexpr std::uint8_t kCodeSos = 0xDA;
constexpr std::uint8_t kCodeTem = 0x01;  // T.81 table B.1: no length follows

struct Range {
    std::size_t start;
    std::size_t end;
};

// Where the scan starting at `at` ends: at the 0xFF that opens the next
// marker other than FF 00 and RSTn, after any fill bytes (kept as data).
std::size_t scanEnd(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::size_t i = at;
    while (i < bytes.size()) {
        const auto found =
            std::find(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end(), kMarkerPrefix);
        i = static_cast<std::size_t>(found - bytes.begin());
        if (i + 1 >= bytes.size()) {
            return bytes.size();
        }
        const std::uint8_t code = bytes[i + 1];
        if (code == kCodeStuffed || isRestartCode(code) || code == kMarkerPrefix) {
            ++i;
            continue;
        }
        return i;
    }
    return bytes.size();
}

// The scans of the first image, in order; empty when the stream cannot be
// walked to one.
std::vector<Range> scansOf(std::span<const std::uint8_t> bytes) {
    std::vector<Range> scans;
    if (bytes.size() < 2 || bytes[0] != kMarkerPrefix || bytes[1] != kCodeSoi) {
        return scans;
    }
    std::size_t at = 2;
    while (at + 1 < bytes.size()) {
        if (bytes[at] != kMarkerPrefix) {
            ++at;  // a stray byte between segments
            continue;
        }
        const std::uint8_t code = bytes[at + 1];
        if (code == kMarkerPrefix) {
            ++at;  // a fill byte
            continue;
        }
        if (code == kCodeEoi) {
            break;
        }
        if (code == kCodeStuffed || code == kCodeTem || code == kCodeSoi || isRestartCode(code)) {
            at += 2;
            continue;
        }
        if (at + 4 > bytes.size()) {
            break;
        }
        const std::size_t length = static_cast<std::size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length < 2 || at + 2 + length > bytes.size()) {
            break;
        }
        at += 2 + length;
        if (code == kCodeSos) {
            const std::size_t end = scanEnd(bytes, at);
            scans.push_back({at, end});
            at = end;
        }
    }
    return scans;
}

}  // namespace

bool sameEntropyCodedData(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const std::vector<Range> first = scansOf(a);
    const std::vector<Range> second = scansOf(b);
    if (first.empty() || second.empty()) {
        return false;
    }
    // Both walked as one sequence of bytes, whatever the scans' limits.
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t at = first[0].start;
    std::size_t bt = second[0].start;
    for (;;) {
        while (i < first.size() && at == first[i].end) {
            if (++i < first.size()) {
                at = first[i].start;
            }
        }
        while (j < second.size() && bt == second[j].end) {
            if (++j < second.size()) {
                bt = second[j].start;
            }
        }
        if (i == first.size() || j == second.size()) {
            return i == first.size() && j == second.size();
        }
        const std::size_t n = std::min(first[i].end - at, second[j].end - bt);
        if (!std::equal(a.begin() + static_cast<std::ptrdiff_t>(at),
                        a.begin() + static_cast<std::ptrdiff_t>(at + n),
                        b.begin() + static_cast<std::ptrdiff_t>(bt))) {
            return false;
        }
        at += n;
        bt += n;
    }
}

}  // namespace jpegnorm
