#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace jpegnorm {

// One JPEG image decoded by libjpeg-turbo (its libjpeg API) a band of rows
// at a time, each component on its own plane at its own sampling, as coded:
// no upsampling and no colour conversion can hide a difference. A band is
// one row of MCUs (T.81 A.2), so the memory a decode takes is bounded by a
// band, not by the image (but for progressive frames, whose coefficients
// libjpeg holds whole).
class RowDecoder {
  public:
    struct Component {
        std::uint8_t id = 0;
        int horizontal = 1;      // Hi
        int vertical = 1;        // Vi
        std::size_t width = 0;   // samples of a row on the component's plane
        std::size_t height = 0;  // rows of the plane
    };

    RowDecoder();
    ~RowDecoder();
    RowDecoder(const RowDecoder&) = delete;
    RowDecoder& operator=(const RowDecoder&) = delete;

    // Reads the header of `image` (SOI to EOI, kept alive by the caller) and
    // starts the decode. False, with `reason()` saying why, when libjpeg
    // cannot decode it (12-bit, lossless, hierarchical frames; a frame of
    // more than kMaxDecodedPixels). Data that libjpeg reads with a warning (a
    // file cut inside its scan data, corrupt entropy-coded data) decodes as
    // libjpeg fills it in.
    bool start(std::span<const std::uint8_t> image);
    // The next band: false at the end of the image or on an error (then
    // `reason()` is not empty).
    bool nextBand();

    std::size_t width() const;
    std::size_t height() const;
    int colourSpace() const;  // libjpeg's J_COLOR_SPACE of the components as it reads them
    const std::vector<Component>& components() const { return components_; }
    // The rows of the band on component `c`'s plane: from `firstRow()`, as
    // many as `bandRows(c)` (fewer in the last band), each `components()[c].width`
    // samples long.
    std::size_t firstRow(std::size_t c) const;
    std::size_t bandRows(std::size_t c) const;
    const std::uint8_t* row(std::size_t c, std::size_t r) const;

    const std::string& reason() const { return reason_; }

    struct State;  // libjpeg's, in the source file

  private:
    std::unique_ptr<State> state_;
    std::vector<Component> components_;
    // Bands read so far; unread in a build without libjpeg (the WebAssembly one).
    [[maybe_unused]] std::size_t band_ = 0;
    std::string reason_;
};

// Whether this build has libjpeg; without it every start fails with the
// reason that says so.
bool rowDecoderAvailable();

}  // namespace jpegnorm
