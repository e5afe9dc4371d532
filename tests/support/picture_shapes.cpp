/*
 * Makes JPEG files for tests out of seeded noise, and takes apart or extends such files. The cjpeg
 * and jpegtran functions write their input to a temporary folder, run the program there and read
 * the result back; four-component files come from TurboJPEG within the process. When a tool or the
 * library is missing or fails, the result is nullopt. The last two functions walk the marker
 * segments by their length fields.
 */
#include "picture_shapes.h"

#include <cstdio>
#include <random>

#if JPEGNORM_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace jpegnorm::shapes {

Bytes noiseImage(int width, int height, bool grey) {
    const std::string header =
        std::string(grey ? "P5" : "P6") + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes image(header.begin(), header.end());
    std::mt19937 random(20);
    // One byte a sample, three samples a pixel in colour: a 2x2 image has 12 bytes after its
    // header, or 4 in grey.
    const auto samples = static_cast<std::size_t>(width * height * (grey ? 1 : 3));
    for (std::size_t i = 0; i < samples; ++i) {
        image.push_back(static_cast<std::uint8_t>(random() & 0xFF));
    }
    return image;
}

std::optional<Bytes> cjpeg(int width, int height, const std::vector<std::string>& options, bool grey) {
    const std::string program = checkerPath("cjpeg");
    if (program.empty()) {
        return std::nullopt;
    }
    // The folder goes when the function returns, after readFile has built the result in memory.
    TempDir dir;
    writeFile(dir.file("in.pnm"), noiseImage(width, height, grey));
    std::vector<std::string> args = {program};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-outfile", dir.file("out.jpg"), dir.file("in.pnm")});
    if (runProcess(args).status != 0) {
        return std::nullopt;
    }
    return readFile(dir.file("out.jpg"));
}

std::optional<Bytes> jpegtran(const Bytes& file, const std::vector<std::string>& options) {
    const std::string program = checkerPath("jpegtran");
    if (program.empty()) {
        return std::nullopt;
    }
    TempDir dir;
    writeFile(dir.file("in.jpg"), file);
    std::vector<std::string> args = {program};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-outfile", dir.file("out.jpg"), dir.file("in.jpg")});
    // jpegtran ends with status 2 when it only has warnings, and that gives no file either.
    if (runProcess(args).status != 0) {
        return std::nullopt;
    }
    return readFile(dir.file("out.jpg"));
}

std::optional<Bytes> fourComponents(int width, int height, bool plain) {
#if JPEGNORM_HAVE_TURBOJPEG
    Bytes pixels(static_cast<std::size_t>(width * height * 4));
    std::mt19937 random(4);
    for (std::uint8_t& sample : pixels) {
        sample = static_cast<std::uint8_t>(random() & 0xFF);
    }
    tjhandle encoder = tjInitCompress();
    // Given a null pointer, tjCompress2 allocates the buffer itself, so it has to be released with
    // tjFree, on the failure path too.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means rows without padding, here width * 4 bytes each.
    const int status = tjCompress2(encoder, pixels.data(), width, 0, height, TJPF_CMYK, &jpeg, &size,
                                   TJSAMP_444, 90, 0);
    tjDestroy(encoder);
    if (status != 0) {
        tjFree(jpeg);
        return std::nullopt;
    }
    Bytes file(jpeg, jpeg + size);
    tjFree(jpeg);
    // Adobe APP14: "Adobe", version, flags0, flags1, then the transform.
    static constexpr std::uint8_t kAdobe[] = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e'};
    // The transform byte lies at i + 15, behind marker 2, length 2, name 5, version 2 and two flag
    // fields of 2 each; the bound of 16 keeps it inside the file. Without `plain` the loop does
    // not run.
    for (std::size_t i = 0; plain && i + 16 <= file.size(); ++i) {
        if (std::equal(std::begin(kAdobe), std::end(kAdobe), file.begin() + static_cast<long>(i))) {
            file[i + 15] = 0;
            break;
        }
    }
    return file;
#else
    (void)width;
    (void)height;
    (void)plain;
    return std::nullopt;
#endif
}

std::size_t firstScanByte(const Bytes& file) {
    std::size_t pos = 2;
    while (pos + 4 <= file.size() && file[pos] == 0xFF) {
        // The length counts its own two bytes but not the marker. A segment at 2 with length 67
        // therefore ends at 2 + 2 + 67 = 71, where the next marker stands.
        const std::size_t length = static_cast<std::size_t>(file[pos + 2]) << 8 | file[pos + 3];
        if (file[pos + 1] == 0xDA) {
            return pos + 2 + length;
        }
        pos += 2 + length;
    }
    return 0;
}

Bytes withCameraMetadata(const Bytes& jpeg) {
    // cameraShapedJpeg(): SOI, COM, APP1, APP13, then a frame of its own.
    const Bytes camera = cameraShapedJpeg();
    std::size_t end = 2;
    // Stops at the first DQT or SOF0, where the camera file's own frame begins, so only SOI and
    // metadata are copied.
    while (end + 4 <= camera.size() && camera[end] == 0xFF && camera[end + 1] != 0xDB &&
           camera[end + 1] != 0xC0) {
        end += 2 + (static_cast<std::size_t>(camera[end + 2]) << 8 | camera[end + 3]);
    }
    Bytes file(camera.begin(), camera.begin() + static_cast<long>(end));
    // The copied part already has an SOI, so the two bytes of the one in `jpeg` are left out;
    // `jpeg` must have at least these.
    file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
    return file;
}

}  // namespace jpegnorm::shapes
