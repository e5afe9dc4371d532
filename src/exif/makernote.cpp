#include "exif/makernote.h"

#include <algorithm>
#include <string_view>

#include "exif/exif_constants.h"
#include "exif/ifd_value.h"
#include "io/input_buffer.h"

namespace jpegnorm {

namespace {

constexpr std::int64_t kCountSize = 2;
constexpr std::int64_t kRecordSize = 12;
constexpr std::int64_t kInlineValueSize = 4;
constexpr std::int64_t kValueFieldInRecord = 8;
// The most entries a maker's IFD is taken to have; real ones have a few hundred.
constexpr std::uint16_t kMaxEntries = 1024;
// A value that starts this close behind the MakerNote still belongs to it
// (writers align what follows); one further away is other data.
constexpr std::int64_t kNearby = 16;

// Where the byte order of a maker's IFD comes from.
enum class Order { Exif, Little, MarkAt };

// Makers' headers (as documented by the makers' SDKs and by exiftool's
// MakerNotes tables): what opens the MakerNote, where its IFD starts, which
// byte order it uses and where its offsets count from.
struct Header {
    std::string_view prefix;
    std::int64_t ifdStart;
    Order order;
    std::int64_t markAt;  // position of "II"/"MM" for Order::MarkAt
    MakerNoteBase base;
};

using namespace std::string_view_literals;

constexpr Header kHeaders[] = {
    {"Nikon\0\x01"sv, 8, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"OLYMPUS\0"sv, 12, Order::MarkAt, 8, MakerNoteBase::Own},
    {"OM SYSTEM\0"sv, 16, Order::MarkAt, 12, MakerNoteBase::Own},
    {"OLYMP\0"sv, 8, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"EPSON\0"sv, 8, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"MINOL\0"sv, 8, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"CAMER\0"sv, 8, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"SANYO\0"sv, 8, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"Ricoh\0"sv, 8, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"RICOH\0"sv, 8, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"LEICA\0"sv, 8, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"AOC\0"sv, 6, Order::MarkAt, 4, MakerNoteBase::TiffHeader},
    {"PENTAX \0"sv, 10, Order::MarkAt, 8, MakerNoteBase::Own},
    {"Panasonic\0\0\0"sv, 12, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"SONY DSC \0\0\0"sv, 12, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"SONY CAM \0\0\0"sv, 12, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"Apple iOS\0"sv, 14, Order::MarkAt, 12, MakerNoteBase::Own},
    {"QVC\0"sv, 6, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"SIGMA\0\0\0"sv, 10, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"FOVEON\0\0"sv, 10, Order::Exif, 0, MakerNoteBase::TiffHeader},
};
// Nikon type 3 and Fujifilm place the IFD by an offset of their own.
constexpr std::string_view kNikonOwnTiff = "Nikon\0\x02"sv;
constexpr std::int64_t kNikonTiffHeaderAt = 10;
constexpr std::string_view kFujifilm[] = {"FUJIFILM"sv, "GENERALE"sv};
constexpr std::int64_t kFujifilmIfdOffsetAt = 8;

bool opensWith(const std::uint8_t* bytes, std::int64_t count, std::string_view prefix) {
    return count >= static_cast<std::int64_t>(prefix.size()) &&
           std::equal(prefix.begin(), prefix.end(), bytes,
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// "II" or "MM" at `at`, TIFF 6.0 section 2.
std::optional<std::uint8_t> byteOrderMark(const std::uint8_t* bytes, std::int64_t count,
                                          std::int64_t at) {
    if (at + 2 > count || bytes[at] != bytes[at + 1]) {
        return std::nullopt;
    }
    if (bytes[at] == 'M') {
        return kBigEndian;
    }
    if (bytes[at] == 'I') {
        return kLittleEndian;
    }
    return std::nullopt;
}

// A directory whose table lies inside the MakerNote and whose entries all
// have a TIFF type: anything else is not taken for an IFD.
bool plausibleIfd(const std::uint8_t* bytes, std::int64_t count, const MakerNoteFormat& format) {
    InputBuffer note;
    note.assign(bytes, static_cast<std::size_t>(count));
    note.seek(format.ifdStart, 0);
    std::uint16_t entries;
    if (!note.readU16(entries, format.byteOrder) || entries == 0 || entries > kMaxEntries ||
        !note.has(kRecordSize * entries)) {
        return false;
    }
    for (unsigned i = 0; i < entries; ++i) {
        std::uint16_t tag, type;
        note.readU16(tag, format.byteOrder);
        note.readU16(type, format.byteOrder);
        note.seek(kRecordSize - 4, 1);
        if (typeSize(type) == 0) {
            return false;
        }
    }
    return true;
}

MakerNoteFormat recognise(const std::uint8_t* bytes, std::int64_t count,
                          std::uint8_t exifByteOrder) {
    MakerNoteFormat format;
    format.byteOrder = exifByteOrder;
    format.base = MakerNoteBase::TiffHeader;
    if (opensWith(bytes, count, kNikonOwnTiff)) {
        // Nikon type 3: a TIFF header of its own; offsets count from it.
        InputBuffer note;
        note.assign(bytes, static_cast<std::size_t>(count));
        const auto order = byteOrderMark(bytes, count, kNikonTiffHeaderAt);
        std::uint32_t ifdOffset;
        note.seek(kNikonTiffHeaderAt + 4, 0);
        if (!order || !note.readU32(ifdOffset, *order)) {
            return {};
        }
        format = {MakerNoteBase::Own, kNikonTiffHeaderAt + ifdOffset, kNikonTiffHeaderAt, *order};
        return format;
    }
    for (std::string_view prefix : kFujifilm) {
        if (opensWith(bytes, count, prefix)) {
            // Little-endian whatever the Exif data uses; offsets from the start.
            InputBuffer note;
            note.assign(bytes, static_cast<std::size_t>(count));
            note.seek(kFujifilmIfdOffsetAt, 0);
            std::uint32_t ifdOffset;
            if (!note.readU32(ifdOffset, kLittleEndian)) {
                return {};
            }
            return {MakerNoteBase::Own, ifdOffset, 0, kLittleEndian};
        }
    }
    for (const Header& header : kHeaders) {
        if (!opensWith(bytes, count, header.prefix)) {
            continue;
        }
        format.base = header.base;
        format.ifdStart = header.ifdStart;
        if (header.order == Order::MarkAt) {
            format.byteOrder = byteOrderMark(bytes, count, header.markAt).value_or(exifByteOrder);
        }
        return format;
    }
    // No header: an IFD right at the start (Canon, Minolta, Casio and others).
    return format;
}

// Calls `visit(fieldPosition, valueStart, valueSize)` for every value of the
// maker's IFD that lies outside its record; positions within the MakerNote,
// the value's start as an offset from the TIFF header of the Exif data.
template <typename Visit>
void forEachOutOfLineValue(const std::uint8_t* bytes, std::int64_t count,
                           const MakerNoteFormat& format, std::int64_t noteOffset, Visit visit) {
    InputBuffer note;
    note.assign(bytes, static_cast<std::size_t>(count));
    note.seek(format.ifdStart, 0);
    std::uint16_t entries;
    if (!note.readU16(entries, format.byteOrder)) {
        return;
    }
    for (unsigned i = 0; i < entries; ++i) {
        const std::int64_t record = format.ifdStart + kCountSize + kRecordSize * i;
        note.seek(record, 0);
        std::uint16_t tag, type;
        std::uint32_t values, offset;
        if (!note.readU16(tag, format.byteOrder) || !note.readU16(type, format.byteOrder) ||
            !note.readU32(values, format.byteOrder) || !note.readU32(offset, format.byteOrder)) {
            return;
        }
        const std::int64_t size = static_cast<std::int64_t>(typeSize(type)) * values;
        if (size <= kInlineValueSize) {
            continue;
        }
        const std::int64_t start = format.base == MakerNoteBase::TiffHeader
                                       ? offset
                                       : noteOffset + format.offsetBase + offset;
        visit(record + kValueFieldInRecord, start, size);
    }
}

void putU32(std::vector<std::uint8_t>& bytes, std::int64_t at, std::uint32_t value,
            std::uint8_t byteOrder) {
    for (int i = 0; i < 4; ++i) {
        const int shift = byteOrder == kBigEndian ? 24 - 8 * i : 8 * i;
        bytes[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(value >> shift);
    }
}

}  // namespace

MakerNoteFormat makerNoteFormat(const std::uint8_t* bytes, std::int64_t count,
                                std::uint8_t exifByteOrder) {
    MakerNoteFormat format = recognise(bytes, count, exifByteOrder);
    if (format.base != MakerNoteBase::Unknown && !plausibleIfd(bytes, count, format)) {
        return {};
    }
    return format;
}

std::optional<MakerNoteSource> readMakerNoteSource(const InputBuffer& tiff, std::int64_t offset,
                                                   std::int64_t count, std::uint8_t exifByteOrder,
                                                   std::int64_t budget) {
    if (offset < 0 || count < 0 || offset > tiff.bufferSize || count > tiff.bufferSize - offset) {
        return std::nullopt;
    }
    const std::uint8_t* bytes = tiff.buffer + offset;
    MakerNoteSource source;
    source.offset = offset;
    source.format = makerNoteFormat(bytes, count, exifByteOrder);
    if (source.format.base == MakerNoteBase::Unknown) {
        return source;
    }
    // Values that start inside the MakerNote or just behind it and end behind
    // it, taken in order of their start so that each may extend the last.
    struct Value {
        std::int64_t start, end;
    };
    std::vector<Value> behind;
    const std::int64_t noteEnd = offset + count;
    forEachOutOfLineValue(bytes, count, source.format, offset,
                          [&](std::int64_t, std::int64_t start, std::int64_t size) {
                              if (start >= offset && start + size > noteEnd) {
                                  behind.push_back({start, start + size});
                              }
                          });
    std::sort(behind.begin(), behind.end(),
              [](const Value& a, const Value& b) { return a.start < b.start; });
    std::int64_t end = noteEnd;
    for (const Value& value : behind) {
        if (value.start > end + kNearby) {
            break;
        }
        end = std::max(end, value.end);
    }
    end = std::min({end, tiff.bufferSize, noteEnd + budget});
    source.beyondCount.assign(tiff.buffer + noteEnd, tiff.buffer + end);
    return source;
}

void shiftMakerNoteOffsets(std::vector<std::uint8_t>& bytes, std::int64_t count,
                           const MakerNoteSource& source, std::int64_t shift) {
    if (source.format.base != MakerNoteBase::TiffHeader || shift == 0) {
        return;
    }
    const std::int64_t first = source.offset;
    const std::int64_t last = source.offset + static_cast<std::int64_t>(bytes.size());
    std::vector<std::pair<std::int64_t, std::int64_t>> fields;
    forEachOutOfLineValue(bytes.data(), count, source.format, source.offset,
                          [&](std::int64_t field, std::int64_t start, std::int64_t) {
                              if (start >= first && start < last) {
                                  fields.emplace_back(field, start + shift);
                              }
                          });
    for (const auto& [field, moved] : fields) {
        if (moved >= 0 && moved <= static_cast<std::int64_t>(UINT32_MAX)) {
            putU32(bytes, field, static_cast<std::uint32_t>(moved), source.format.byteOrder);
        }
    }
}

}  // namespace jpegnorm
