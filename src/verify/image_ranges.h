#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace jpegnorm {

// Where one JPEG image lies in a file: from its SOI to the end of its EOI.
struct ImageRange {
    std::size_t offset = 0;
    std::size_t size = 0;
};

// T.81 B.1.1.5: inside entropy-coded data, FF is followed by 00 (a data byte
// FF), by a restart marker, or by fill before a marker. Returns the position
// of the FF of the first other marker after `pos` (the first fill byte when
// fill precedes it), or the end of the file.
std::size_t endOfEntropyData(std::span<const std::uint8_t> file, std::size_t pos);

// The end (one past the EOI marker) of the image whose SOI is at `start`,
// found by walking its marker stream (T.81 B.1): segments are passed by
// their length fields, entropy-coded data up to the first marker that is not
// FF 00, a restart marker or fill. `lenient` passes over bytes between
// segments that are not a marker, as decoders do; otherwise such a byte ends
// the walk. None when the stream breaks or ends before its EOI.
std::optional<std::size_t> imageEnd(std::span<const std::uint8_t> file, std::size_t start,
                                    bool lenient);

// The images of a file: first the primary image, from the start to its EOI
// (to the end of the file when it has none: a file cut short), then every
// further image after it, such as the images an MP Index (CIPA DC-007)
// points to or a gain map. A further image is a complete marker stream from
// an SOI to its EOI; the search goes on after its end, so that a thumbnail
// inside a further image is not taken for one of its own.
std::vector<ImageRange> locateImages(std::span<const std::uint8_t> file);

}  // namespace jpegnorm
