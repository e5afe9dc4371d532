#include "verify/row_decoder.h"

#include <algorithm>

#include "verify/decoded_picture.h"

#if JPEGNORM_HAVE_LIBJPEG
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE declared
#endif

namespace jpegnorm {

#if JPEGNORM_HAVE_LIBJPEG

// libjpeg reports an error by calling error_exit, which must not return: it
// jumps back to the call into libjpeg that failed. Every such call is made
// from a function of its own below that holds no object with a destructor,
// so that the jump skips none.
struct RowDecoder::State {
    struct ErrorManager {
        // Must stay the first member: libjpeg knows only this part, and jumpBack() casts its
        // address back to the whole ErrorManager.
        jpeg_error_mgr manager;
        std::jmp_buf jump;
    };
    jpeg_decompress_struct info{};
    ErrorManager error{};
    bool created = false;
    // Row pointers per component, owned by libjpeg's image pool and freed with the decompressor.
    JSAMPARRAY planes[MAX_COMPONENTS] = {};
    char message[JMSG_LENGTH_MAX] = {};
};

namespace {

using State = RowDecoder::State;

void jumpBack(j_common_ptr info) {
    auto* error = reinterpret_cast<State::ErrorManager*>(info->err);
    std::longjmp(error->jump, 1);
}

// Warnings (corrupt data, a premature end) go unsaid: the decode goes on as
// libjpeg fills the data in.
void sayNothing(j_common_ptr) {}

bool create(State& s) {
    // The error hooks go in before jpeg_create_decompress, which can itself fail through them;
    // jpeg_std_error fills in all the defaults, so the overrides follow it.
    s.info.err = jpeg_std_error(&s.error.manager);
    s.error.manager.error_exit = jumpBack;
    s.error.manager.output_message = sayNothing;
    if (setjmp(s.error.jump)) {
        return false;
    }
    jpeg_create_decompress(&s.info);
    s.created = true;
    return true;
}

bool readHeader(State& s, const std::uint8_t* data, std::size_t size) {
    // Armed anew in each function, since a jump into a function that has already returned is
    // undefined.
    if (setjmp(s.error.jump)) {
        return false;
    }
    jpeg_mem_src(&s.info, data, static_cast<unsigned long>(size));
    // TRUE makes a stream with tables but no image an error.
    jpeg_read_header(&s.info, TRUE);
    return true;
}

// Raw output: each component's samples as coded, a row of MCUs at a time.
bool startRaw(State& s) {
    if (setjmp(s.error.jump)) {
        return false;
    }
    // Set between the header, which resets these parameters to defaults, and the start, which
    // fixes them.
    s.info.raw_data_out = TRUE;
    s.info.out_color_space = s.info.jpeg_color_space;
    jpeg_start_decompress(&s.info);
    for (int c = 0; c < s.info.num_components; ++c) {
        const jpeg_component_info& component = s.info.comp_info[c];
        // Widths are whole blocks: a plane 17 samples wide gets 3 blocks, 24 samples, of which the
        // last 7 are padding.
        s.planes[c] = (*s.info.mem->alloc_sarray)(
            reinterpret_cast<j_common_ptr>(&s.info), JPOOL_IMAGE,
            component.width_in_blocks * static_cast<JDIMENSION>(component.DCT_scaled_size),
            static_cast<JDIMENSION>(component.v_samp_factor * component.DCT_scaled_size));
    }
    return true;
}

bool readBand(State& s) {
    if (setjmp(s.error.jump)) {
        return false;
    }
    // libjpeg refuses a raw read of fewer lines than a full MCU row, even at the bottom of the
    // image.
    const auto lines = static_cast<JDIMENSION>(s.info.max_v_samp_factor * DCTSIZE);
    jpeg_read_raw_data(&s.info, s.planes, lines);
    return true;
}

std::string messageOf(State& s) {
    (*s.error.manager.format_message)(reinterpret_cast<j_common_ptr>(&s.info), s.message);
    return s.message;
}

std::size_t bandHeight(const jpeg_component_info& component) {
    return static_cast<std::size_t>(component.v_samp_factor) * DCTSIZE;
}

}  // namespace

RowDecoder::RowDecoder() : state_(std::make_unique<State>()) {}

RowDecoder::~RowDecoder() {
    if (state_->created) {
        jpeg_destroy_decompress(&state_->info);
    }
}

// One call per object: components_ is appended to and the decompressor is created afresh.
bool RowDecoder::start(std::span<const std::uint8_t> image) {
    State& s = *state_;
    if (!create(s) || !readHeader(s, image.data(), image.size())) {
        reason_ = messageOf(s);
        return false;
    }
    // Checked before startRaw(), where libjpeg allocates its working memory.
    if (static_cast<std::uint64_t>(s.info.image_width) * s.info.image_height > kMaxDecodedPixels) {
        reason_ = "the frame is too large to decode for comparison";
        return false;
    }
    if (!startRaw(s)) {
        reason_ = messageOf(s);
        return false;
    }
    for (int c = 0; c < s.info.num_components; ++c) {
        const jpeg_component_info& component = s.info.comp_info[c];
        components_.push_back({static_cast<std::uint8_t>(component.component_id),
                               component.h_samp_factor, component.v_samp_factor,
                               component.downsampled_width, component.downsampled_height});
    }
    return true;
}

bool RowDecoder::nextBand() {
    State& s = *state_;
    // output_scanline advances by whole bands: with a sampling maximum of 2 and a height of 20 it
    // goes 0, 16, 32, so two bands are read.
    if (s.info.output_scanline >= s.info.output_height) {
        return false;
    }
    if (!readBand(s)) {
        reason_ = messageOf(s);
        return false;
    }
    ++band_;
    return true;
}

std::size_t RowDecoder::width() const {
    return state_->info.image_width;
}

std::size_t RowDecoder::height() const {
    return state_->info.image_height;
}

int RowDecoder::colourSpace() const {
    return static_cast<int>(state_->info.jpeg_color_space);
}

std::size_t RowDecoder::firstRow(std::size_t c) const {
    // band_ counts bands already read, so the current one is band_ - 1; the zero case keeps the
    // unsigned subtraction from wrapping.
    return band_ == 0 ? 0 : (band_ - 1) * bandHeight(state_->info.comp_info[c]);
}

std::size_t RowDecoder::bandRows(std::size_t c) const {
    const std::size_t first = firstRow(c);
    const std::size_t height = components_[c].height;
    // A plane of 10 rows with factor 1 gives 8 rows, then min(8, 10 - 8) = 2, leaving out the
    // padding rows.
    return first >= height ? 0 : std::min(bandHeight(state_->info.comp_info[c]), height - first);
}

// `r` counts from the top of the band, not of the plane, and the samples last until the next
// nextBand() overwrites them.
const std::uint8_t* RowDecoder::row(std::size_t c, std::size_t r) const {
    return state_->planes[c][r];
}

bool rowDecoderAvailable() {
    return true;
}

#else

// Empty but complete, as make_unique and the destructor need.
struct RowDecoder::State {};

RowDecoder::RowDecoder() : state_(std::make_unique<State>()) {}
RowDecoder::~RowDecoder() = default;

bool RowDecoder::start(std::span<const std::uint8_t>) {
    reason_ = "this jpegnorm was built without libjpeg";
    return false;
}
bool RowDecoder::nextBand() {
    return false;
}
std::size_t RowDecoder::width() const {
    return 0;
}
std::size_t RowDecoder::height() const {
    return 0;
}
int RowDecoder::colourSpace() const {
    return 0;
}
std::size_t RowDecoder::firstRow(std::size_t) const {
    return 0;
}
std::size_t RowDecoder::bandRows(std::size_t) const {
    return 0;
}
const std::uint8_t* RowDecoder::row(std::size_t, std::size_t) const {
    return nullptr;
}

bool rowDecoderAvailable() {
    return false;
}

#endif

}  // namespace jpegnorm
