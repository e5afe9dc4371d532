#pragma once

#include <cstdint>

namespace jpegnorm {

class Node;
class Ifd;

// Rewrites the parsed tree into the tool's normalised shape. Metadata may go;
// nothing the decoding of the image depends on is changed.
void normalize(Node& root);

// Orders the entries of `ifd` by tag, ascending; sub-directories keep theirs.
void sortEntries(Ifd& ifd);

// Sets PixelXDimension and PixelYDimension of the Exif sub-IFD of `ifd0` to
// the frame's size, as one LONG each. Missing entries are not created.
void setPixelDimensions(Ifd& ifd0, std::uint16_t width, std::uint16_t height);

}  // namespace jpegnorm
