#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tree/node.h"

namespace jpegnorm {

// CIPA DC-007 5.2.3: the MP Entry of each image gives its offset counted
// from the MP header, the byte-order mark inside the MPF APP2 segment. The
// further images lie after the primary image's EOI (in the trailer node), so
// every offset changes with the bytes between that header and EOI.

// The bytes the children of `root` give from the MP header of `mpf` (a child
// of `root`) to the end of the primary image's EOI, as they are written; none
// when EOI does not follow `mpf`.
std::optional<std::int64_t> bytesFromMpHeaderToTrailer(Node& root, const Node& mpf);

// The smallest offset of an image other than the first in the MP Index IFD of
// `mpf`; none when it lists no such image or cannot be read.
std::optional<std::int64_t> firstFurtherImageOffset(const Node& mpf);

// The bytes the children of `root` write from SOI to the end of the primary
// image's EOI; none when there is no EOI.
std::optional<std::int64_t> primaryImageSize(Node& root);

// Replaces `mpf`, a child of `root`, by a segment whose MP Entry offsets of the
// further images (those with a non-zero offset) are moved by `shift`, and
// whose entry for the primary image (offset 0) gives `primarySize` as its
// size when one is given. An empty entry (size 0, offset 0) stays empty. Leaves the tree as it is and returns false when the
// MP Index IFD cannot be read or a value would leave the 32-bit range.
bool shiftMpfImageOffsets(Node& root, Node& mpf, std::int64_t shift,
                          std::optional<std::int64_t> primarySize = std::nullopt);

// One image the MP Entry array lists: its offset from the MP header (0 for
// the primary image) and its size.
struct MpImage {
    std::int64_t offset = 0;
    std::int64_t size = 0;
};

// The images of the MP Entry array of `mpf`, in entry order; none when it
// cannot be read.
std::optional<std::vector<MpImage>> mpImages(const Node& mpf);

// Replaces `mpf`, a child of `root`, by a segment whose MP Entries give the
// offsets and sizes of `images` (as many as mpImages gave). False, leaving
// the tree as it is, when the array cannot be read or a value leaves the
// 32-bit range.
bool setMpImages(Node& root, Node& mpf, const std::vector<MpImage>& images);

}  // namespace jpegnorm
