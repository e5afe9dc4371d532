#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace jpegnorm {

// Whether two JPEG files hold the same pictures, proved from their marker
// streams alone, for every decoder that follows T.81: for each image (the
// primary image and the further ones after it, see locateImages) the
// entropy-coded data of every scan is the same bytes, and every scan is
// decoded in the same state: the frame header, the scan header, the
// quantisation tables of the scan's components, the Huffman tables or
// arithmetic conditioning it decodes with, the restart interval, a DNL, and
// the colour transform the JFIF and Adobe markers and the component ids
// decide. Same data decoded in the same state gives the same samples.
//
// Pure byte code: no decoder, no file system, no threads, so that any build
// of the core can prove its outputs.
struct StructureComparison {
    bool same = true;
    std::size_t images = 0;  // compared, when the same
    // The first difference, when not the same: the image (0 the primary,
    // then the further images in file order), the scan (from 0) when it is a
    // scan's state or data that differs, and what differs: "frame header",
    // "scan header", "quantisation table", "Huffman table", "arithmetic
    // conditioning", "restart interval", "DNL", "colour transform",
    // "entropy-coded data", "hierarchical progression", "expansion",
    // "table segment" (one that cannot be read), "scans" (one file has a
    // frame or scan where the other has another or none), "images"
    // (one image more or less).
    std::size_t image = 0;
    std::optional<std::size_t> scan;
    std::string what;
};

StructureComparison compareStructures(std::span<const std::uint8_t> before,
                                      std::span<const std::uint8_t> after);

}  // namespace jpegnorm
