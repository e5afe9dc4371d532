#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace jpegnorm {

// Whether two JPEG files hold the same pictures: every image of each (the
// primary image and the further ones after it, see locateImages) decoded by
// libjpeg-turbo and compared sample by sample with its counterpart.
enum class PictureVerdict {
    Same,           // every image decodes to the same samples
    Differs,        // an image decodes differently, or the second file lacks it
    NotVerifiable,  // the decoder cannot read an image of the first file
};

// Where the first difference lies: the image (0 the primary, then the
// further images in file order) and, on the component's own plane (or the
// interleaved plane the decoder gave), the component, row and column.
struct PictureDifference {
    std::size_t image = 0;
    std::size_t component = 0;
    std::size_t row = 0;
    std::size_t column = 0;
    // What differs when it is not a sample: "size", "sampling",
    // "colour space", "images" (the count), "decoding" (the second file's
    // image does not decode); empty for a sample.
    std::string what;
};

struct PictureComparison {
    PictureVerdict verdict = PictureVerdict::Same;
    std::size_t images = 0;        // compared, with verdict Same
    PictureDifference difference;  // with verdict Differs
    std::string reason;            // with verdict NotVerifiable: the decoder's message
};

// Compares the pictures of `before` (the input) with those of `after` (what
// normalising made of it). Each image is decoded once in each file, and an
// image whose bytes are the same in both files is the same picture: a
// further image is then not decoded at all, the primary image once, in
// `before`, so that an input the decoder cannot read is not verifiable
// whatever became of it.
PictureComparison comparePictures(std::span<const std::uint8_t> before,
                                  std::span<const std::uint8_t> after);

}  // namespace jpegnorm
