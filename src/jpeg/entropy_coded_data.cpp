#include "jpeg/entropy_coded_data.h"

#include <algorithm>
#include <vector>

#include "io/byte_cursor.h"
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
    ByteCursor input(bytes);
    const std::uint8_t prefix = input.readU8();
    const std::uint8_t soi = input.readU8();
    if (input.failed() || prefix != kMarkerPrefix || soi != kCodeSoi) {
        return scans;
    }
    while (input.remaining() >= 2) {
        const std::span<const std::uint8_t> rest = input.rest();
        if (rest[0] != kMarkerPrefix || rest[1] == kMarkerPrefix) {
            input.skip(1);  // a stray byte between segments, or a fill byte
            continue;
        }
        const std::uint8_t code = rest[1];
        if (code == kCodeEoi) {
            break;
        }
        input.skip(2);
        if (code == kCodeStuffed || code == kCodeTem || code == kCodeSoi || isRestartCode(code)) {
            continue;
        }
        // T.81 B.1.1.4: Lp counts itself, and the segment lies in the stream.
        const std::uint16_t length = input.readU16BE();
        if (input.failed() || length < 2 || !input.has(length - 2)) {
            break;
        }
        input.skip(length - 2);
        if (code == kCodeSos) {
            const auto start = static_cast<std::size_t>(input.position());
            const std::size_t end = scanEnd(bytes, start);
            scans.push_back({start, end});
            input.seekTo(static_cast<std::int64_t>(end));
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
