#include "verify/decoded_picture.h"

#if JPEGNORM_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace jpegnorm {

#if JPEGNORM_HAVE_TURBOJPEG

namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

DecodeResult failure(std::string reason) {
    DecodeResult result;
    result.reason = std::move(reason);
    return result;
}

// TurboJPEG returns -1 both for an error and for a warning; the decoded image
// is complete after a warning (libjpeg fills in what the data lacks).
bool succeeded(tjhandle handle, int status) {
    return status == 0 || tjGetErrorCode(handle) == TJERR_WARNING;
}

DecodedPicture::Plane makePlane(std::size_t width, std::size_t height, std::size_t channels) {
    DecodedPicture::Plane plane;
    plane.width = width;
    plane.height = height;
    plane.channels = channels;
    // Left uninitialised, as make_unique_for_overwrite leaves it (which libc++ 13, the
    // WebAssembly build's, lacks): the decoder writes every sample.
    plane.samples = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[plane.bytes()]);
    return plane;
}

// Every component on its own plane, as coded: no upsampling, no colour
// conversion. TurboJPEG gives this for one to three components whose
// sampling it names.
bool decodeRaw(tjhandle handle, std::span<const std::uint8_t> image, DecodedPicture& picture) {
    const int components = picture.subsampling == TJSAMP_GRAY ? 1 : 3;
    std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
    for (int c = 0; c < components; ++c) {
        const int width = tjPlaneWidth(c, picture.width, picture.subsampling);
        const int height = tjPlaneHeight(c, picture.height, picture.subsampling);
        if (width <= 0 || height <= 0) {
            return false;
        }
        picture.planes.push_back(makePlane(static_cast<std::size_t>(width),
                                           static_cast<std::size_t>(height), 1));
        planes[c] = picture.planes.back().samples.get();
        strides[c] = width;
    }
    return succeeded(handle, tjDecompressToYUVPlanes(handle, image.data(), image.size(), planes,
                                                     picture.width, strides, picture.height, 0));
}

// One interleaved plane after the decoder's conversion to `format`.
bool decodeInterleaved(tjhandle handle, std::span<const std::uint8_t> image, int format,
                       DecodedPicture& picture) {
    const auto channels = static_cast<std::size_t>(tjPixelSize[format]);
    picture.planes.push_back(makePlane(static_cast<std::size_t>(picture.width),
                                       static_cast<std::size_t>(picture.height), channels));
    return succeeded(handle, tjDecompress2(handle, image.data(), image.size(),
                                           picture.planes.back().samples.get(), picture.width, 0,
                                           picture.height, format, 0));
}

}  // namespace

bool pictureDecoderAvailable() {
    return true;
}

DecodeResult decodePicture(std::span<const std::uint8_t> image) {
    Handle handle(tjInitDecompress());
    if (!handle) {
        return failure("the decoder cannot start");
    }
    DecodeResult result;
    DecodedPicture& picture = result.picture;
    int subsampling = -1;
    int colourSpace = -1;
    // A sampling TurboJPEG names no TJSAMP_* for fails the header call, with
    // the frame's size and colour space filled in all the same.
    const int header = tjDecompressHeader3(handle.get(), image.data(), image.size(), &picture.width,
                                           &picture.height, &subsampling, &colourSpace);
    if (picture.width <= 0 || picture.height <= 0 || colourSpace < 0 ||
        (header != 0 && subsampling >= 0)) {
        return failure(tjGetErrorStr2(handle.get()));
    }
    picture.subsampling = subsampling;
    picture.colourSpace = colourSpace;
    if (static_cast<std::uint64_t>(picture.width) * static_cast<std::uint64_t>(picture.height) >
        kMaxDecodedPixels) {
        return failure("the frame is too large to decode for comparison");
    }
    bool decoded = false;
    if (colourSpace == TJCS_CMYK || colourSpace == TJCS_YCCK) {
        decoded = decodeInterleaved(handle.get(), image, TJPF_CMYK, picture);
    } else if (subsampling >= 0) {
        decoded = decodeRaw(handle.get(), image, picture);
    } else {
        decoded = decodeInterleaved(handle.get(), image, TJPF_RGB, picture);
    }
    if (!decoded) {
        return failure(tjGetErrorStr2(handle.get()));
    }
    result.decoded = true;
    return result;
}

#else

bool pictureDecoderAvailable() {
    return false;
}

DecodeResult decodePicture(std::span<const std::uint8_t>) {
    DecodeResult result;
    result.reason = "this jpegnorm was built without libjpeg-turbo's TurboJPEG";
    return result;
}

#endif

}  // namespace jpegnorm
