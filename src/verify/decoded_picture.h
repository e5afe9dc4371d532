#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace jpegnorm {

// One image as libjpeg-turbo decodes it, in the form closest to what the file
// codes, so that a colour conversion cannot hide a difference: each
// component on its own plane at its own sampling (grey, YCbCr, RGB) where
// the decoder can give it so; otherwise one plane of interleaved samples
// after the decoder's conversion, CMYK for four components (CMYK and YCCK)
// and RGB for three components sampled in a way it cannot give raw.
struct DecodedPicture {
    struct Plane {
        std::size_t width = 0;     // samples in a row
        std::size_t height = 0;    // rows
        std::size_t channels = 1;  // samples per position: 1 on a raw plane, 3 or 4 interleaved
        std::unique_ptr<std::uint8_t[]> samples;

        std::size_t bytes() const { return width * height * channels; }
    };

    int width = 0;        // of the frame
    int height = 0;
    int subsampling = 0;  // TurboJPEG's TJSAMP_*, -1 when it names none
    int colourSpace = 0;  // TurboJPEG's TJCS_*: how the decoder reads the components
    std::vector<Plane> planes;
};

struct DecodeResult {
    bool decoded = false;  // false: the decoder cannot read the image (`reason` says why)
    std::string reason;
    DecodedPicture picture;
};

// Whether this build has the decoder (libjpeg-turbo's TurboJPEG API); without
// it every decode fails with the reason that says so.
bool pictureDecoderAvailable();

// Decodes the JPEG image `image` (SOI to EOI). An image the decoder reads
// with a warning (a file cut inside its scan data, corrupt entropy-coded
// data) is decoded as the decoder fills it in. An image of more than
// kMaxDecodedPixels is not decoded.
DecodeResult decodePicture(std::span<const std::uint8_t> image);

// The largest frame decoded: 2^28 pixels (a 16384 x 16384 frame), about
// 400 MiB of samples at 4:2:0 and twice that at 4:4:4.
inline constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 28;

}  // namespace jpegnorm
