#pragma once

#include <string>

namespace jpegnorm {

class Node;
class DropRecorder;
struct Options;

// The personal data of a normalised tree beyond the primary image's Exif
// directories: the personal data `options` names (privacyChoiceOf) is removed from
// every block that stays (XMP packets with their extended XMP, the IPTC
// records of APP13) and from the further images of an MPF file (their Exif
// data and XMP packets, the MP Entries rewritten to where they now lie).
// Each part that goes is told to `drops`. Returns the line that refuses the
// file, "cannot remove <kind> from <block>", when a block that may hold such
// data cannot be read or rewritten safely; empty otherwise.

// The primary image's segments that stay; before the MPF offsets are moved.
std::string removeFromKeptBlocks(Node& root, const Options& options, DropRecorder& drops);

// The further images; last, once the primary image is final and the MP
// Entries give the output's offsets.
std::string removeFromFurtherImages(Node& root, const Options& options, DropRecorder& drops);

}  // namespace jpegnorm
