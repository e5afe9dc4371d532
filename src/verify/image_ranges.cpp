#include "verify/image_ranges.h"

#include <cstring>

#include "jpeg/markers.h"

namespace jpegnorm {

namespace {

constexpr std::uint8_t kCodeSos = 0xDA;
constexpr std::uint8_t kCodeTem = 0x01;  // T.81 table B.1: TEM, a marker without length

bool isMarkerWithoutLength(std::uint8_t code) {
    return isRestartCode(code) || code == kCodeTem;
}

}  // namespace

std::size_t endOfEntropyData(std::span<const std::uint8_t> file, std::size_t pos) {
    while (pos < file.size()) {
        const void* found = std::memchr(file.data() + pos, kMarkerPrefix, file.size() - pos);
        if (found == nullptr) {
            return file.size();
        }
        const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - file.data());
        std::size_t next = at + 1;
        while (next < file.size() && file[next] == kMarkerPrefix) {
            ++next;
        }
        if (next >= file.size()) {
            return file.size();
        }
        const std::uint8_t code = file[next];
        if (code != kCodeStuffed && !isRestartCode(code)) {
            return at;
        }
        pos = next + 1;
    }
    return file.size();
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
    // A further image begins FF D8 FF: its SOI and the next marker's prefix.
    static constexpr std::uint8_t kStart[] = {kMarkerPrefix, kCodeSoi, kMarkerPrefix};
    std::size_t pos = images.front().size;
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
