// Writes a binary PPM (P6) of smooth colour gradients with added noise on
// standard output: an image that compresses like a detailed photograph, so
// its JPEG has a realistic ratio of scan data to metadata.
//
// usage: noise_ppm <width> <height> <noise amplitude 0-127> [seed]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// xorshift32: deterministic across runs and platforms.
std::uint32_t nextRandom(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

std::uint8_t clampToByte(int value) {
    return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <width> <height> <noise 0-127> [seed]\n", argv[0]);
        return 1;
    }
    const long width = std::strtol(argv[1], nullptr, 10);
    const long height = std::strtol(argv[2], nullptr, 10);
    const int noise = static_cast<int>(std::strtol(argv[3], nullptr, 10));
    std::uint32_t state =
        argc > 4 ? static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 1;
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 || noise < 0 || noise > 127 ||
        state == 0) {
        std::fprintf(stderr, "%s: bad arguments\n", argv[0]);
        return 1;
    }
    std::printf("P6\n%ld %ld\n255\n", width, height);
    const int span = 2 * noise + 1;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (long y = 0; y < height; ++y) {
        for (long x = 0; x < width; ++x) {
            const int base[3] = {static_cast<int>(255 * x / width),
                                 static_cast<int>(255 * y / height),
                                 static_cast<int>(255 * (x + y) / (width + height))};
            for (int c = 0; c < 3; ++c) {
                const int jitter =
                    static_cast<int>(nextRandom(state) % static_cast<std::uint32_t>(span)) - noise;
                row[static_cast<std::size_t>(x * 3 + c)] = clampToByte(base[c] + jitter);
            }
        }
        if (std::fwrite(row.data(), 1, row.size(), stdout) != row.size()) {
            return 1;
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
