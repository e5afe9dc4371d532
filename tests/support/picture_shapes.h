#pragma once

// JPEG files of the shapes encoders make, for the tests of picture
// comparison: made by cjpeg (libjpeg-turbo-progs) from a noise image, changed
// losslessly by jpegtran, and CMYK files made by TurboJPEG's encoder.

#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace jpegnorm::shapes {

// A binary PPM (P6) or PGM (P5) of noise, the same at every call.
Bytes noiseImage(int width, int height, bool grey = false);

// cjpeg's output for the noise image of that size and `options`
// (`-progressive`, `-arithmetic`, `-sample 2x2`, ...); none without cjpeg.
std::optional<Bytes> cjpeg(int width, int height, const std::vector<std::string>& options,
                           bool grey = false);

// jpegtran's lossless rewrite of `file` with `options`; none without it.
std::optional<Bytes> jpegtran(const Bytes& file, const std::vector<std::string>& options);

// A four-component file from TurboJPEG's encoder: YCCK with an Adobe APP14
// segment of transform 2, or, with `plain`, the same file marked transform 0
// (CMYK as coded). None without TurboJPEG.
std::optional<Bytes> fourComponents(int width, int height, bool plain);

// The position of the first byte after the header of the file's first SOS
// segment (the first byte of its entropy-coded data), or 0 when there is none.
std::size_t firstScanByte(const Bytes& file);

}  // namespace jpegnorm::shapes

namespace jpegnorm::shapes {

// `jpeg` with what a camera adds after its SOI: a comment, an Exif APP1
// segment with IFD0, a GPS IFD and IFD1 with a thumbnail, and an APP13
// segment, so that normalising changes its bytes but none of its pictures.
Bytes withCameraMetadata(const Bytes& jpeg);

}  // namespace jpegnorm::shapes
