#pragma once

#include <cstdint>
#include <string_view>

#include "tree/node.h"

namespace jpegnorm {

class DropRecorder;

// The Orientation of the first Exif data's IFD0 (Exif 2.32 4.6.4: a SHORT,
// 1 to 8), or 0 when there is none or it does not read as one SHORT.
std::uint16_t storedOrientation(Node& root);

// What in a file is a picture of its own beside the primary image, which a
// turn of the primary image alone would leave standing as it was: the name
// of the first found ("MPF images", "a gain map", "FLIR thermal data", "an
// XMP depth map or original image"), or empty.
std::string_view furtherPicture(Node& root);

// The size of the first frame and its MCU's blocks (T.81 A.2: Hmax x Vmax);
// false when there is no frame or it gives no height (T.81 B.2.2: Y 0, the
// lines counted in a DNL segment).
struct FrameGeometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t maxH = 1;
    std::uint8_t maxV = 1;
    bool progressive = false;  // T.81 G: SOF2 or SOF10
};
bool frameGeometry(Node& root, FrameGeometry& geometry);

// Takes the children of `root` after its first EOI out of it (what lies
// behind the primary image), in their order.
Node::Children takeAfterImage(Node& root);

// How the stored picture is turned, in the input's terms: transposed, then
// the columns mirrored, then the rows; `keptWidth` and `keptHeight` are the
// input's sides that the output keeps (less than the frame's when a partial
// MCU at an edge went).
struct PictureTurn {
    bool transpose = false;
    bool mirrorColumns = false;
    bool mirrorRows = false;
    std::uint32_t keptWidth = 0;
    std::uint32_t keptHeight = 0;
};

// Makes the metadata of the normalised tree `root` say what the picture
// turned by `turn` is: Orientation 1 in IFD0 and in each XMP packet that
// gives tiff:Orientation; when the turn transposes, the X and Y resolutions
// of IFD0, the focal-plane resolutions of the Exif IFD and the densities of
// a JFIF segment change places;
// SubjectArea and SubjectLocation move with the picture, and go (told to
// `drops`) where they cannot: a point outside what the output keeps, a type
// or count Exif does not define. The pixel dimensions are not touched: they
// follow the frame when the turned picture is normalised.
void turnMetadata(Node& root, const PictureTurn& turn, DropRecorder* drops);

}  // namespace jpegnorm
