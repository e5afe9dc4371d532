/*
 * Splits both files into image ranges, pairs them by position and stops at the first pair that
 * does not match. A pair passes from the cheapest test to the dearest: equal bytes, decoding,
 * geometry, then samples. That order must hold, because the sample test indexes the second
 * picture's planes by the first one's count and sizes.
 */
#include "verify/picture_comparison.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "verify/decoded_picture.h"
#include "verify/image_ranges.h"

namespace jpegnorm {

namespace {

// The result is a view into `file`, not a copy, and `range` must lie inside that same file.
std::span<const std::uint8_t> bytesOf(std::span<const std::uint8_t> file, const ImageRange& range) {
    return file.subspan(range.offset, range.size);
}

// For differences without a sample position: component, row and column stay 0, and `what` tells
// the caller not to read them as one.
PictureComparison differsAt(std::size_t image, std::string what) {
    PictureComparison result;
    result.verdict = PictureVerdict::Differs;
    result.difference.image = image;
    result.difference.what = std::move(what);
    return result;
}

// The first sample that differs: planes in component order, each in raster
// order. Nothing when the planes are the same; the geometry is checked
// before.
std::optional<PictureDifference> firstDifference(const DecodedPicture& a, const DecodedPicture& b) {
    for (std::size_t p = 0; p < a.planes.size(); ++p) {
        const DecodedPicture::Plane& pa = a.planes[p];
        const DecodedPicture::Plane& pb = b.planes[p];
        const std::uint8_t* sa = pa.samples.get();
        const std::uint8_t* sb = pb.samples.get();
        if (std::memcmp(sa, sb, pa.bytes()) == 0) {
            continue;
        }
        // memcmp has shown that the plane differs, so the mismatch lies inside it and `at` is a
        // valid index.
        const std::size_t at = static_cast<std::size_t>(
            std::mismatch(sa, sa + pa.bytes(), sb).first - sa);
        // Rows are taken as packed without padding. With 3 channels and width 10, byte 47 is
        // position 15, component 2, row 1, column 5.
        const std::size_t position = at / pa.channels;
        PictureDifference difference;
        difference.component = pa.channels == 1 ? p : at % pa.channels;
        difference.row = position / pa.width;
        difference.column = position % pa.width;
        return difference;
    }
    return std::nullopt;
}

// The frame as the decoder reads it, before any sample: size, sampling,
// colour space (an Adobe or JFIF marker that went would show here), and the
// planes it gave.
const char* geometryDifference(const DecodedPicture& a, const DecodedPicture& b) {
    if (a.width != b.width || a.height != b.height) {
        return "size";
    }
    if (a.subsampling != b.subsampling) {
        return "sampling";
    }
    if (a.colourSpace != b.colourSpace) {
        return "colour space";
    }
    if (a.planes.size() != b.planes.size()) {
        return "components";
    }
    for (std::size_t p = 0; p < a.planes.size(); ++p) {
        if (a.planes[p].width != b.planes[p].width || a.planes[p].height != b.planes[p].height ||
            a.planes[p].channels != b.planes[p].channels) {
            return "sampling";
        }
    }
    return nullptr;
}

}  // namespace

PictureComparison comparePictures(std::span<const std::uint8_t> before,
                                  std::span<const std::uint8_t> after) {
    const std::vector<ImageRange> imagesBefore = locateImages(before);
    const std::vector<ImageRange> imagesAfter = locateImages(after);
    // locateImages always gives a primary range, even for an empty file, so this loop runs at
    // least once.
    for (std::size_t i = 0; i < imagesBefore.size(); ++i) {
        if (i >= imagesAfter.size()) {
            return differsAt(i, "images");
        }
        const std::span<const std::uint8_t> imageBefore = bytesOf(before, imagesBefore[i]);
        const std::span<const std::uint8_t> imageAfter = bytesOf(after, imagesAfter[i]);
        // The sizes are compared first because std::equal reads as many bytes from the second
        // image as the first one has.
        const bool sameBytes = imageBefore.size() == imageAfter.size() &&
                               std::equal(imageBefore.begin(), imageBefore.end(), imageAfter.begin());
        if (sameBytes && i > 0) {
            continue;  // the same bytes are the same picture, whatever reads them
        }
        const DecodeResult a = decodePicture(imageBefore);
        if (!a.decoded) {
            PictureComparison result;
            result.verdict = PictureVerdict::NotVerifiable;
            result.reason = a.reason;
            return result;
        }
        if (sameBytes) {
            continue;  // decoded once, to know that the decoder reads it
        }
        const DecodeResult b = decodePicture(imageAfter);
        if (!b.decoded) {
            // The first file's image did decode, so a failure here counts as a difference and not
            // as NotVerifiable.
            return differsAt(i, "decoding");
        }
        if (const char* what = geometryDifference(a.picture, b.picture)) {
            return differsAt(i, what);
        }
        if (std::optional<PictureDifference> difference = firstDifference(a.picture, b.picture)) {
            PictureComparison result;
            result.verdict = PictureVerdict::Differs;
            result.difference = *difference;
            // firstDifference does not know which image it was given and leaves the index at 0.
            result.difference.image = i;
            return result;
        }
    }
    // Reached only when every pair matched, so a changed image is reported ahead of an extra one.
    if (imagesAfter.size() > imagesBefore.size()) {
        return differsAt(imagesBefore.size(), "images");
    }
    PictureComparison result;
    // The verdict keeps its default, Same; the count includes images matched by their bytes alone.
    result.images = imagesBefore.size();
    return result;
}

}  // namespace jpegnorm
