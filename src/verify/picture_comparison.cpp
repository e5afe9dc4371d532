#include "verify/picture_comparison.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "io/fault.h"
#include "verify/image_ranges.h"
#include "verify/row_decoder.h"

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

// The frame as the decoder reads it, before any sample: size, components,
// sampling, colour space (an Adobe or JFIF marker that went would show
// here).
const char* geometryDifference(const RowDecoder& a, const RowDecoder& b) {
    if (a.width() != b.width() || a.height() != b.height()) {
        return "size";
    }
    if (a.components().size() != b.components().size()) {
        return "components";
    }
    for (std::size_t c = 0; c < a.components().size(); ++c) {
        const RowDecoder::Component& ca = a.components()[c];
        const RowDecoder::Component& cb = b.components()[c];
        if (ca.horizontal != cb.horizontal || ca.vertical != cb.vertical || ca.width != cb.width ||
            ca.height != cb.height) {
            return "sampling";
        }
    }
    if (a.colourSpace() != b.colourSpace()) {
        return "colour space";
    }
    return nullptr;
}

// The first sample that differs: planes in component order, each in raster
// order. Both images are decoded a band at a time in step; a difference on
// a later component's plane is kept until the earlier planes are known to
// hold none before the end.
struct SampleSearch {
    std::vector<std::optional<PictureDifference>> found;

    std::optional<PictureDifference> first() const {
        for (const std::optional<PictureDifference>& difference : found) {
            if (difference) {
                return difference;
            }
        }
        return std::nullopt;
    }

    void compareBand(const RowDecoder& a, const RowDecoder& b) {
        for (std::size_t c = 0; c < found.size(); ++c) {
            if (found[c]) {
                continue;
            }
            const std::size_t width = a.components()[c].width;
            for (std::size_t r = 0; r < a.bandRows(c); ++r) {
                const std::uint8_t* ra = a.row(c, r);
                const std::uint8_t* rb = b.row(c, r);
                if (std::memcmp(ra, rb, width) == 0) {
                    continue;
                }
                PictureDifference difference;
                difference.component = c;
                difference.row = a.firstRow(c) + r;
                difference.column =
                    static_cast<std::size_t>(std::mismatch(ra, ra + width, rb).first - ra);
                found[c] = difference;
                break;
            }
        }
    }
};

// Decodes `image` to its end, to know that the decoder reads it; fails with
// Status::NotVerifiable and libjpeg's reason when it does not.
Fault decodeWhole(std::span<const std::uint8_t> image) {
    RowDecoder decoder;
    if (!decoder.start(image)) {
        return Fault(Status::NotVerifiable, decoder.reason());
    }
    while (decoder.nextBand()) {
    }
    if (!decoder.reason().empty()) {
        return Fault(Status::NotVerifiable, decoder.reason());
    }
    return Fault::none();
}

PictureComparison notVerifiable(std::string reason) {
    PictureComparison result;
    result.verdict = PictureVerdict::NotVerifiable;
    result.reason = std::move(reason);
    return result;
}

// One image of each file, compared; nothing when they are the same.
std::optional<PictureComparison> compareImage(std::size_t i, std::span<const std::uint8_t> before,
                                              std::span<const std::uint8_t> after) {
    RowDecoder a;
    if (!a.start(before)) {
        return notVerifiable(a.reason());
    }
    RowDecoder b;
    if (!b.start(after)) {
        return differsAt(i, "decoding");
    }
    if (const char* what = geometryDifference(a, b)) {
        return differsAt(i, what);
    }
    SampleSearch search;
    search.found.resize(a.components().size());
    for (;;) {
        const bool more = a.nextBand();
        if (!more && !a.reason().empty()) {
            return notVerifiable(a.reason());
        }
        if (b.nextBand() != more || !b.reason().empty()) {
            return differsAt(i, "decoding");
        }
        if (!more) {
            break;
        }
        search.compareBand(a, b);
        if (search.found.front()) {
            break;  // nothing comes before a difference on the first plane
        }
    }
    if (std::optional<PictureDifference> difference = search.first()) {
        PictureComparison result;
        result.verdict = PictureVerdict::Differs;
        result.difference = *difference;
        result.difference.image = i;
        return result;
    }
    return std::nullopt;
}

}  // namespace

PictureComparison comparePictures(std::span<const std::uint8_t> before,
                                  std::span<const std::uint8_t> after) {
    const std::vector<ImageRange> imagesBefore = locateImages(before);
    const std::vector<ImageRange> imagesAfter = locateImages(after);
    for (std::size_t i = 0; i < imagesBefore.size(); ++i) {
        if (i >= imagesAfter.size()) {
            return differsAt(i, "images");
        }
        const std::span<const std::uint8_t> imageBefore = bytesOf(before, imagesBefore[i]);
        const std::span<const std::uint8_t> imageAfter = bytesOf(after, imagesAfter[i]);
        const bool sameBytes = imageBefore.size() == imageAfter.size() &&
                               std::equal(imageBefore.begin(), imageBefore.end(), imageAfter.begin());
        if (sameBytes && i > 0) {
            continue;  // the same bytes are the same picture, whatever reads them
        }
        if (sameBytes) {
            if (const Fault unread = decodeWhole(imageBefore)) {
                return notVerifiable(unread.message());
            }
            continue;
        }
        if (std::optional<PictureComparison> difference =
                compareImage(i, imageBefore, imageAfter)) {
            return *difference;
        }
    }
    if (imagesAfter.size() > imagesBefore.size()) {
        return differsAt(imagesBefore.size(), "images");
    }
    PictureComparison result;
    result.images = imagesBefore.size();
    return result;
}

}  // namespace jpegnorm
