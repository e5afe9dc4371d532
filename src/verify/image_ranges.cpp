#include "verify/image_ranges.h"

#include <algorithm>
#include <cstring>

#include "jpeg/markers.h"

namespace jpegnorm {

namespace {

constexpr std::uint8_t kCodeSos = 0xDA;
constexpr std::uint8_t kCodeTem = 0x01;  // T.81 table B.1: TEM, a marker without length
// T.81 table B.1: RST0 to RST7 are D0 to D7, the low three bits the number.
constexpr std::uint8_t kFirstRestartCode = 0xD0;
constexpr std::uint8_t kRestartCodes = 0x07;

bool isMarkerWithoutLength(std::uint8_t code) {
    return isRestartCode(code) || code == kCodeTem;
}

// Whether the byte after an FF makes it data: a stuffed zero (FF 00) or a
// restart marker (FF D0 to FF D7).
bool continuesData(std::uint8_t following) {
    return following == kCodeStuffed || isRestartCode(following);
}

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define JPEGNORM_BYTE_VECTORS 1
// Sixteen bytes at a time, by the compiler's vector extension: SSE2 on
// x86-64, NEON on arm64, SIMD128 or plain code in WebAssembly.
using ByteVector = std::uint8_t __attribute__((vector_size(16)));
using WordVector = std::uint64_t __attribute__((vector_size(16)));
constexpr std::size_t kVectorBytes = sizeof(ByteVector);

ByteVector loadVector(const std::uint8_t* at) {
    ByteVector v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// All ones in the bytes of the sixteen at `at` that are an FF not followed
// by a stuffed zero or a restart marker; reads one byte past them.
WordVector markerCandidates(const std::uint8_t* at) {
    const ByteVector bytes = loadVector(at);
    const ByteVector following = loadVector(at + 1);
    const ByteVector prefix = reinterpret_cast<ByteVector>(bytes == kMarkerPrefix);
    const ByteVector stuffed = reinterpret_cast<ByteVector>(following == kCodeStuffed);
    const ByteVector restart = reinterpret_cast<ByteVector>(
        (following & static_cast<std::uint8_t>(~kRestartCodes)) == kFirstRestartCode);
    return reinterpret_cast<WordVector>(prefix & ~(stuffed | restart));
}

// The first of the sixteen bytes whose bits are set in `lanes` (one is).
std::size_t firstSetByte(WordVector lanes) {
    if (lanes[0] != 0) {
        return static_cast<std::size_t>(__builtin_ctzll(lanes[0])) / 8;
    }
    return 8 + static_cast<std::size_t>(__builtin_ctzll(lanes[1])) / 8;
}
#endif

// The first FF from `pos` on that is not followed by a stuffed zero or a
// restart marker (fill, a marker, or an FF that ends the file), or the end:
// in entropy-coded data almost every FF is stuffed (one in some hundred
// bytes), so the search passes over those without stopping, sixty-four bytes
// a step.
std::size_t nextMarkerCandidate(const std::uint8_t* data, std::size_t pos, std::size_t n) {
#ifdef JPEGNORM_BYTE_VECTORS
    constexpr std::size_t kStep = 4 * kVectorBytes;
    while (n - pos > kStep) {  // the last vector reads a byte past its sixteen
        const WordVector lanes[4] = {markerCandidates(data + pos),
                                     markerCandidates(data + pos + kVectorBytes),
                                     markerCandidates(data + pos + 2 * kVectorBytes),
                                     markerCandidates(data + pos + 3 * kVectorBytes)};
        const WordVector any = lanes[0] | lanes[1] | lanes[2] | lanes[3];
        if ((any[0] | any[1]) == 0) {
            pos += kStep;
            continue;
        }
        for (const WordVector& vector : lanes) {
            if ((vector[0] | vector[1]) != 0) {
                return pos + firstSetByte(vector);
            }
            pos += kVectorBytes;
        }
    }
#endif
    for (; pos < n; ++pos) {
        if (data[pos] == kMarkerPrefix && (pos + 1 == n || !continuesData(data[pos + 1]))) {
            return pos;
        }
    }
    return n;
}

}  // namespace

std::size_t endOfEntropyData(std::span<const std::uint8_t> file, std::size_t pos) {
    const std::size_t n = file.size();
    while (pos < n) {
        const std::size_t at = nextMarkerCandidate(file.data(), pos, n);
        if (at >= n) {
            return n;
        }
        std::size_t next = at + 1;
        while (next < n && file[next] == kMarkerPrefix) {
            ++next;
        }
        if (next >= n) {
            return n;
        }
        if (!continuesData(file[next])) {
            return at;
        }
        pos = next + 1;
    }
    return n;
}

std::optional<std::size_t> imageEnd(std::span<const std::uint8_t> file, std::size_t start,
                                    bool lenient) {
    const std::size_t n = file.size();
    if (start > n || n - start < 2 || file[start] != kMarkerPrefix || file[start + 1] != kCodeSoi) {
        return std::nullopt;
    }
    std::size_t pos = start + 2;
    while (pos < n) {
        if (file[pos] != kMarkerPrefix) {
            if (!lenient) {
                return std::nullopt;
            }
            ++pos;
            continue;
        }
        while (pos < n && file[pos] == kMarkerPrefix) {
            ++pos;  // T.81 B.1.1.2: fill bytes before a marker
        }
        if (pos >= n) {
            return std::nullopt;
        }
        const std::uint8_t code = file[pos++];
        if (code == kCodeEoi) {
            return pos;
        }
        if (code == kCodeStuffed || code == kCodeSoi) {
            if (!lenient) {
                return std::nullopt;
            }
            continue;
        }
        if (isMarkerWithoutLength(code)) {
            continue;
        }
        if (n - pos < 2) {
            return std::nullopt;
        }
        const std::size_t length = static_cast<std::size_t>(file[pos]) << 8 | file[pos + 1];
        if (length < 2 || length > n - pos) {
            return std::nullopt;
        }
        pos += length;
        if (code == kCodeSos) {
            pos = endOfEntropyData(file, pos);
        }
    }
    return std::nullopt;
}

std::vector<ImageRange> locateImages(std::span<const std::uint8_t> file) {
    std::vector<ImageRange> images;
    const std::optional<std::size_t> primaryEnd = imageEnd(file, 0, true);
    images.push_back({0, primaryEnd.value_or(file.size())});
    const std::vector<ImageRange> further = furtherImages(file, images.front().size);
    images.insert(images.end(), further.begin(), further.end());
    return images;
}

std::vector<ImageRange> furtherImages(std::span<const std::uint8_t> file, std::size_t from) {
    std::vector<ImageRange> images;
    // A further image begins FF D8 FF: its SOI and the next marker's prefix.
    static constexpr std::uint8_t kStart[] = {kMarkerPrefix, kCodeSoi, kMarkerPrefix};
    std::size_t pos = std::min(from, file.size());
    while (file.size() - pos >= sizeof kStart) {
        const std::uint8_t* found = static_cast<const std::uint8_t*>(
            std::memchr(file.data() + pos, kMarkerPrefix, file.size() - pos - (sizeof kStart - 1)));
        if (found == nullptr) {
            break;
        }
        const auto at = static_cast<std::size_t>(found - file.data());
        if (std::memcmp(found, kStart, sizeof kStart) != 0) {
            pos = at + 1;
            continue;
        }
        if (const std::optional<std::size_t> end = imageEnd(file, at, false)) {
            images.push_back({at, *end - at});
            pos = *end;
        } else {
            pos = at + 1;
        }
    }
    return images;
}

}  // namespace jpegnorm
