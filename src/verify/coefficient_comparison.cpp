/*
 * Checks that one JPEG is a lossless turn of another by comparing quantised DCT coefficients
 * rather than decoded samples. Each file is read through libjpeg into a CoefficientPicture that
 * owns its data, so nothing of libjpeg's outlives the read. The two pictures are then compared
 * from the cheapest property to the dearest: frame, components, sampling, quantisation tables, and
 * last the blocks. The first mismatch ends the comparison and names what differs. Without libjpeg
 * the entry point answers that it cannot verify.
 */
#include "verify/coefficient_comparison.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "verify/decoded_picture.h"

#if JPEGNORM_HAVE_LIBJPEG
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#endif

namespace jpegnorm {

namespace {

constexpr std::size_t kBlockSide = 8;
constexpr std::size_t kBlockCoefficients = kBlockSide * kBlockSide;

// The quantised DCT coefficients of one component, block by block in raster
// order, each block's 64 coefficients in natural (row by row) order.
struct ComponentCoefficients {
    int id = 0;
    int h = 0;
    int v = 0;
    std::size_t widthInBlocks = 0;
    std::size_t heightInBlocks = 0;
    std::array<std::uint16_t, kBlockCoefficients> quantisation{};  // natural order
    std::vector<std::int16_t> coefficients;

    // Does no bounds check: the caller keeps row below heightInBlocks and column below
    // widthInBlocks. With 3 blocks to a row, block(1, 2) starts at (1 * 3 + 2) * 64 = 320.
    const std::int16_t* block(std::size_t row, std::size_t column) const {
        return coefficients.data() + (row * widthInBlocks + column) * kBlockCoefficients;
    }
};

struct CoefficientPicture {
    std::size_t width = 0;
    std::size_t height = 0;
    int colourSpace = 0;
    int precision = 0;
    int maxH = 1;
    int maxV = 1;
    std::vector<ComponentCoefficients> components;
};

PictureComparison notVerifiable(std::string reason) {
    PictureComparison comparison;
    comparison.verdict = PictureVerdict::NotVerifiable;
    comparison.reason = std::move(reason);
    return comparison;
}

// The position defaults to zeros, so a difference of the whole frame also reports component 0, row
// 0, column 0; only `what` tells the two apart.
[[maybe_unused]] PictureComparison differs(std::string what, std::size_t component = 0,
                                           std::size_t row = 0, std::size_t column = 0) {
    PictureComparison comparison;
    comparison.verdict = PictureVerdict::Differs;
    comparison.difference.what = std::move(what);
    comparison.difference.component = component;
    comparison.difference.row = row;
    comparison.difference.column = column;
    return comparison;
}

#if JPEGNORM_HAVE_LIBJPEG

// libjpeg reports a fatal error through error_exit, which must not return:
// it jumps back to readCoefficients, past libjpeg's own frames only.
struct ErrorJump {
    // Must stay the first member: libjpeg holds only a pointer to the manager, and jumpOnError
    // casts that pointer back to the whole ErrorJump.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    // Kept here and not in libjpeg's memory, so that the text is still readable after the
    // decompressor is destroyed.
    char message[JMSG_LENGTH_MAX];
};

extern "C" void jumpOnError(j_common_ptr info) {
    auto* error = reinterpret_cast<ErrorJump*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Warnings (corrupt data that libjpeg fills in) are not failures here: the
// proof compares what both files code.
extern "C" void ignoreMessage(j_common_ptr, int) {}

// Copies what jpeg_read_coefficients read into `picture`. Runs inside the
// reach of the error jump (accessing a virtual array may fail): it owns no
// object that a jump would skip.
void copyCoefficients(j_decompress_ptr info, jvirt_barray_ptr* arrays,
                      CoefficientPicture& picture) {
    picture.width = info->image_width;
    picture.height = info->image_height;
    picture.colourSpace = static_cast<int>(info->jpeg_color_space);
    picture.precision = info->data_precision;
    picture.maxH = info->max_h_samp_factor;
    picture.maxV = info->max_v_samp_factor;
    picture.components.resize(static_cast<std::size_t>(info->num_components));
    for (int c = 0; c < info->num_components; ++c) {
        const jpeg_component_info& from = info->comp_info[c];
        ComponentCoefficients& to = picture.components[static_cast<std::size_t>(c)];
        to.id = from.component_id;
        to.h = from.h_samp_factor;
        to.v = from.v_samp_factor;
        // These counts are rounded up to whole blocks of the component, without the padding that
        // completes an MCU: a 20 pixel wide frame with maxH 2 gives a full-resolution component 3
        // blocks across, not 4.
        to.widthInBlocks = from.width_in_blocks;
        to.heightInBlocks = from.height_in_blocks;
        // A component without a table keeps the zeros it was initialised with. libjpeg holds the
        // table in natural order already, so no zigzag mapping is needed.
        if (from.quant_table != nullptr) {
            for (std::size_t k = 0; k < kBlockCoefficients; ++k) {
                to.quantisation[k] = from.quant_table->quantval[k];
            }
        }
        to.coefficients.resize(to.widthInBlocks * to.heightInBlocks * kBlockCoefficients);
        std::int16_t* out = to.coefficients.data();
        // Asks for one block row at a time, read-only, and copies it before the next request,
        // since the returned pointers hold only until the virtual array is accessed again.
        for (JDIMENSION row = 0; row < from.height_in_blocks; ++row) {
            JBLOCKARRAY rows = (*info->mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(info), arrays[c], row, 1, FALSE);
            for (JDIMENSION column = 0; column < from.width_in_blocks; ++column) {
                for (std::size_t k = 0; k < kBlockCoefficients; ++k) {
                    *out++ = rows[0][column][k];
                }
            }
        }
    }
}

// The coefficients of the primary image of `file`; false with `reason`
// when libjpeg cannot read them. Its only locals are libjpeg's C structures,
// so a jump back here skips no destructor.
bool readCoefficients(std::span<const std::uint8_t> file, CoefficientPicture& picture,
                      std::string& reason) {
    jpeg_decompress_struct info;
    ErrorJump error;
    // The error manager has to be in place before jpeg_create_decompress, which can itself report
    // an error.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpOnError;
    error.manager.emit_message = ignoreMessage;
    error.message[0] = '\0';
    // setjmp returns 0 on the direct call and 1 when jumpOnError jumps back, so this branch is the
    // cleanup for a fatal error in any libjpeg call below.
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        reason = error.message;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    (void)jpeg_read_header(&info, TRUE);
    // Tested on the header alone, before jpeg_read_coefficients allocates storage for the whole
    // frame.
    if (static_cast<std::uint64_t>(info.image_width) * info.image_height > kMaxDecodedPixels) {
        jpeg_destroy_decompress(&info);
        reason = "the frame is too large to compare";
        return false;
    }
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    // The arrays belong to `info`, so they are copied out before it is destroyed.
    copyCoefficients(&info, arrays, picture);
    jpeg_destroy_decompress(&info);
    return true;
}

#endif

// The length along one side of the input that the output keeps: all of it,
// or with `trimmable` the whole MCUs of it.
[[maybe_unused]] bool keptLength(std::size_t input, std::size_t output, std::size_t mcu,
                                 bool trimmable) {
    // With an MCU of 16, an input of 1080 may become 1080 / 16 * 16 = 1072 when trimmable; 1064 or
    // 1079 is refused.
    return output == input || (trimmable && mcu != 0 && output == input / mcu * mcu);
}

[[maybe_unused]] PictureComparison compareTurned(const CoefficientPicture& before,
                                                 const CoefficientPicture& after, BlockTurn turn,
                                                 bool trimmed) {
    if (after.colourSpace != before.colourSpace) {
        return differs("colour space");
    }
    // Equal component counts are what let the loop below index both pictures with the same c.
    if (after.precision != before.precision ||
        after.components.size() != before.components.size()) {
        return differs("components");
    }
    // The output's sides in the input's orientation, and which of the
    // input's sides a mirror moves.
    const std::size_t acrossKept = turn.transpose ? after.height : after.width;
    const std::size_t downKept = turn.transpose ? after.width : after.height;
    // Mirrors apply after the transposition, when the input's columns have become rows; a
    // transposing turn therefore moves the input's right edge through mirrorRows.
    const bool acrossMoves = turn.transpose ? turn.mirrorRows : turn.mirrorColumns;
    const bool downMoves = turn.transpose ? turn.mirrorColumns : turn.mirrorRows;
    if (!keptLength(before.width, acrossKept, kBlockSide * static_cast<std::size_t>(before.maxH),
                    trimmed && acrossMoves) ||
        !keptLength(before.height, downKept, kBlockSide * static_cast<std::size_t>(before.maxV),
                    trimmed && downMoves)) {
        return differs("size");
    }
    for (std::size_t c = 0; c < after.components.size(); ++c) {
        const ComponentCoefficients& in = before.components[c];
        const ComponentCoefficients& out = after.components[c];
        if (out.id != in.id) {
            return differs("components", c);
        }
        // A transposed component with h 2 and v 1 must come out with h 1 and v 2.
        if ((turn.transpose ? out.v : out.h) != in.h || (turn.transpose ? out.h : out.v) != in.v) {
            return differs("sampling", c);
        }
        const std::size_t usedAcross = turn.transpose ? out.heightInBlocks : out.widthInBlocks;
        const std::size_t usedDown = turn.transpose ? out.widthInBlocks : out.heightInBlocks;
        // Keeps each source block looked up below inside the input. Fewer blocks than the input
        // has are accepted, as the frame size check has already limited what may be trimmed.
        if (usedAcross > in.widthInBlocks || usedDown > in.heightInBlocks) {
            return differs("size", c);
        }
        for (std::size_t k = 0; k < kBlockCoefficients; ++k) {
            const std::size_t v = k / kBlockSide, u = k % kBlockSide;
            // Transposed, entry k = 1 (v 0, u 1) is compared with entry 8 of the input.
            const std::size_t from = turn.transpose ? u * kBlockSide + v : k;
            if (out.quantisation[k] != in.quantisation[from]) {
                return differs("quantisation table", c);
            }
        }
        for (std::size_t row = 0; row < out.heightInBlocks; ++row) {
            for (std::size_t column = 0; column < out.widthInBlocks; ++column) {
                // Works back from the output block, undoing the mirrors first because they were
                // applied last. With a transposition, x then counts input rows and y input
                // columns. For transpose with mirrorColumns and an output 3 blocks wide, the block
                // at (0, 0) gets x = 2, y = 0 and comes from input row 2, column 0. Counting from
                // the output's own width leaves trimmed edge blocks out.
                const std::size_t x = turn.mirrorColumns ? out.widthInBlocks - 1 - column : column;
                const std::size_t y = turn.mirrorRows ? out.heightInBlocks - 1 - row : row;
                const std::int16_t* source = turn.transpose ? in.block(x, y) : in.block(y, x);
                const std::int16_t* turned = out.block(row, column);
                for (std::size_t k = 0; k < kBlockCoefficients; ++k) {
                    const std::size_t v = k / kBlockSide, u = k % kBlockSide;
                    const std::size_t from = turn.transpose ? u * kBlockSide + v : k;
                    // Two mirrors that both negate cancel out: with both set, k = 9 (v 1, u 1)
                    // keeps its sign while k = 1 (v 0, u 1) changes it.
                    const bool negated =
                        ((turn.mirrorColumns && (u & 1) != 0) != (turn.mirrorRows && (v & 1) != 0));
                    // Widened to int before negating, since -32768 has no positive counterpart in
                    // 16 bits.
                    const int expected = negated ? -int{source[from]} : int{source[from]};
                    if (int{turned[k]} != expected) {
                        return differs("DCT coefficients", c, row, column);
                    }
                }
            }
        }
    }
    PictureComparison same;
    same.images = 1;
    return same;
}

}  // namespace

#if JPEGNORM_HAVE_LIBJPEG

bool coefficientReaderAvailable() {
    return true;
}

PictureComparison compareTurnedCoefficients(std::span<const std::uint8_t> before,
                                            std::span<const std::uint8_t> after, BlockTurn turn,
                                            bool trimmed) {
    CoefficientPicture input;
    std::string reason;
    // An unreadable input leaves nothing to compare against, so the result is not verifiable; once
    // the input has been read, an output that cannot be read counts as a difference.
    if (!readCoefficients(before, input, reason)) {
        return notVerifiable(reason);
    }
    CoefficientPicture output;
    if (!readCoefficients(after, output, reason)) {
        return differs("decoding");
    }
    return compareTurned(input, output, turn, trimmed);
}

#else

bool coefficientReaderAvailable() {
    return false;
}

PictureComparison compareTurnedCoefficients(std::span<const std::uint8_t>,
                                            std::span<const std::uint8_t>, BlockTurn, bool) {
    return notVerifiable("this jpegnorm was built without libjpeg's coefficient reader");
}

#endif

}  // namespace jpegnorm
