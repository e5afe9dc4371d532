#include "exif/makernote.h"

#include <algorithm>
#include <string_view>

#include "exif/exif_constants.h"
#include "exif/ifd_record.h"
#include "exif/ifd_value.h"
#include "exif/tiff_layout.h"
#include "io/byte_cursor.h"

namespace jpegnorm {

namespace {

// T.81 B.1.1.4: a segment's length field counts itself and at most 65533
// bytes of body; in an APP1 segment six of them are the Exif identifier
// (Exif 2.32 4.5.4), so no byte of a TIFF structure lies 65527 or more bytes
// from its header. What a MakerNote reaches ends at most at the last even
// offset below that: the writer makes value blocks even (TIFF 6.0 section
// 2), and the block must still fit.
constexpr std::int64_t kApp1TiffCapacity = 0xFFFF - 2 - 6;
constexpr std::int64_t kMakerNoteReachBound = kApp1TiffCapacity - kApp1TiffCapacity % 2;
// The most entries a maker's IFD is taken to have; real ones have a few hundred.
constexpr std::uint16_t kMaxEntries = 1024;
// Sub-directories below the MakerNote's IFD that are followed (Olympus
// Equipment, Nikon PreviewIFD, ...); none nests deeper in practice.
constexpr int kMaxSubDirectoryDepth = 2;
// Records one walk of a MakerNote reads at most, over all its directories: a
// hostile MakerNote whose every entry points at a directory of such entries
// would otherwise cost 1024 to the third power.
constexpr int kMaxRecordsWalked = 8192;
// TIFF Technical Note 1: type 13, IFD, an offset to a sub-directory.
constexpr std::uint16_t kTypeIfd = 13;
// Tags of a maker's IFD that hold the offset of a sub-directory as a LONG,
// as the makers' published layouts name them:
// - Nikon: PreviewIFD (0x0011), NikonScanIFD of its film scanners (0x0E10);
// - Olympus: Equipment, CameraSettings, RawDevelopment, RawDevelopment2,
//   ImageProcessing, FocusInfo (0x2010 to 0x2050), the directories of its
//   compact models (0x2100 to 0x2900), RawInfo (0x3000), UnknownInfo (0x5000);
// - Ricoh: its camera-info subdirectory (0x2001), Theta's (0x4001);
// - Samsung: PreviewIFD (0x0035);
// - Kodak: SubIFD0 to SubIFD6 (0xFC00 to 0xFC06), SubIFD255 (0xFCFF) and
//   CameraInfo (0xFF00).
constexpr std::uint16_t kSubDirectoryTags[] = {
    0x0011, 0x0035, 0x0E10, 0x2001, 0x2010, 0x2020, 0x2030, 0x2031, 0x2040, 0x2050, 0x2100,
    0x2200, 0x2300, 0x2400, 0x2500, 0x2600, 0x2700, 0x2800, 0x2900, 0x3000, 0x4001, 0x5000,
    0xFC00, 0xFC01, 0xFC02, 0xFC03, 0xFC04, 0xFC05, 0xFC06, 0xFCFF, 0xFF00};
// A preview image named inside a maker's sub-directory (Nikon PreviewIFD):
// its offset and its length, as in IFD1 (Exif 2.32 4.6.5).
constexpr std::uint16_t kTagPreviewStart = 0x0201;
constexpr std::uint16_t kTagPreviewLength = 0x0202;
// Ricoh's subdirectory opens with this text; its IFD follows it.
constexpr std::string_view kRicohSubdirectoryHeader = "[Ricoh Camera Info]";
constexpr std::int64_t kRicohSubdirectoryIfdAt = 20;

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
    // Sony phones; the longer form first, so that zero padding is not read
    // as the entry count.
    {"SONY MOBILE\0\0\0"sv, 14, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"SONY MOBILE\0"sv, 12, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"Apple iOS\0"sv, 14, Order::MarkAt, 12, MakerNoteBase::Own},
    {"QVC\0"sv, 6, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"SIGMA\0\0\0"sv, 10, Order::Exif, 0, MakerNoteBase::TiffHeader},
    {"FOVEON\0\0"sv, 10, Order::Exif, 0, MakerNoteBase::TiffHeader},
};
// Nikon type 3 and Fujifilm place the IFD by an offset of their own.
constexpr std::string_view kNikonOwnTiff = "Nikon\0\x02"sv;
constexpr std::int64_t kNikonTiffHeaderAt = 10;
// Some Kodak MakerNotes (Z1012 IS, M1033, V1273 and others) open with a TIFF
// header of their own instead of an entry count; their offsets count from it.
constexpr std::string_view kOwnTiffHeaders[] = {"II*\0"sv, "MM\0*"sv};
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
    if (at + 2 > count) {
        return std::nullopt;
    }
    return byteOrderOfMark(bytes[at], bytes[at + 1]);
}

// A directory whose table lies inside the MakerNote and whose entries all
// have a TIFF type, or the IFD type of a sub-directory pointer: anything else
// is not taken for an IFD.
bool plausibleIfd(const std::uint8_t* bytes, std::int64_t count, const MakerNoteFormat& format) {
    ByteCursor note = ByteCursor(bytes, static_cast<std::size_t>(count)).at(format.ifdStart);
    const ByteOrder order = byteOrderOf(format.byteOrder);
    const std::uint16_t entries = note.readU16(order);
    if (note.failed() || entries == 0 || entries > kMaxEntries) {
        return false;
    }
    for (unsigned i = 0; i < entries; ++i) {
        const std::optional<IfdRecord> record = readIfdRecord(note, order);
        if (!record || (typeSize(record->type) == 0 && record->type != kTypeIfd)) {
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
        ByteCursor note = ByteCursor(bytes, static_cast<std::size_t>(count)).at(kNikonTiffHeaderAt);
        const std::optional<TiffHeader> header = readTiffHeader(note);
        if (!header) {
            return {};
        }
        format = {MakerNoteBase::Own, kNikonTiffHeaderAt + header->firstOffset, kNikonTiffHeaderAt,
                  header->byteOrder};
        return format;
    }
    // A TIFF header of its own: its byte order, and its IFD by the offset in
    // it (TIFF 6.0 section 2).
    for (std::string_view prefix : kOwnTiffHeaders) {
        if (opensWith(bytes, count, prefix)) {
            ByteCursor note(bytes, static_cast<std::size_t>(count));
            const std::optional<TiffHeader> header = readTiffHeader(note);
            if (!header) {
                return {};
            }
            return {MakerNoteBase::Own, header->firstOffset, 0, header->byteOrder};
        }
    }
    for (std::string_view prefix : kFujifilm) {
        if (opensWith(bytes, count, prefix)) {
            // Little-endian whatever the Exif data uses; offsets from the start.
            ByteCursor note =
                ByteCursor(bytes, static_cast<std::size_t>(count)).at(kFujifilmIfdOffsetAt);
            const std::uint32_t ifdOffset = note.readU32LE();
            if (note.failed()) {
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

// What a maker's IFD points at: a value outside its record, a sub-directory
// or a preview image. `field` is the position of the offset in the MakerNote
// (-1 for none: the IFD's own table), `start` the position of what it names
// as an offset from the TIFF header of the Exif data, `size` its bytes.
struct Reference {
    std::int64_t field;
    std::int64_t start;
    std::int64_t size;
};

bool isSubDirectoryPointer(std::uint16_t tag, std::uint16_t type, std::uint32_t count) {
    if (count != 1) {
        return false;
    }
    if (type == kTypeIfd) {
        return true;
    }
    return type == kTypeLong &&
           std::find(std::begin(kSubDirectoryTags), std::end(kSubDirectoryTags), tag) !=
               std::end(kSubDirectoryTags);
}

// Walks the maker's IFD at `ifdStart` (a position in `note`) and the
// sub-directories it points at, calling `visit` for each Reference: its
// table, its out-of-line values, and in a sub-directory its preview image.
// `toTiff` turns an offset stored in the MakerNote into an offset from the
// TIFF header. Reads stay inside `note`: a table or record that does not lie
// there ends the walk of its directory; `recordsLeft` bounds the records
// read over the whole walk.
template <typename ToTiff, typename Visit>
void walkDirectory(const ByteCursor& note, std::int64_t ifdStart, std::uint8_t byteOrder,
                   std::int64_t noteOffset, int depth, int& recordsLeft, const ToTiff& toTiff,
                   const Visit& visit) {
    const ByteOrder order = byteOrderOf(byteOrder);
    ByteCursor table = note.at(ifdStart);
    const std::uint16_t entries = table.readU16(order);
    if (table.failed() || entries > kMaxEntries || entries > recordsLeft) {
        return;
    }
    recordsLeft -= entries;
    visit(Reference{-1, noteOffset + ifdStart, kCountSize + kRecordSize * entries + kNextOffsetSize});
    std::optional<Reference> previewStart;
    std::optional<std::uint32_t> previewLength;
    for (unsigned i = 0; i < entries; ++i) {
        const std::optional<IfdRecord> record = readIfdRecordAt(note, ifdStart, i, order);
        if (!record) {
            return;
        }
        const std::uint16_t tag = record->tag;
        const std::uint16_t type = record->type;
        const std::uint32_t values = record->count;
        const std::uint32_t offset = record->field;
        const std::int64_t field = valueFieldOf(ifdStart, i);
        if (depth > 0 && (tag == kTagPreviewStart || tag == kTagPreviewLength) && values == 1 &&
            typeSize(type) == 4) {
            if (tag == kTagPreviewStart) {
                previewStart = Reference{field, toTiff(offset), 0};
            } else {
                previewLength = offset;
            }
            continue;
        }
        if (isSubDirectoryPointer(tag, type, values)) {
            const std::int64_t target = toTiff(offset);
            if (depth < kMaxSubDirectoryDepth) {
                std::int64_t at = target - noteOffset;
                std::uint8_t subOrder = byteOrder;
                // Ricoh: big-endian, behind a text header.
                const std::span<const std::uint8_t> there =
                    note.range(std::max<std::int64_t>(at, 0), note.size()).bytes();
                if (opensWith(there.data(), static_cast<std::int64_t>(there.size()),
                              kRicohSubdirectoryHeader)) {
                    at += kRicohSubdirectoryIfdAt;
                    subOrder = kBigEndian;
                }
                visit(Reference{field, target, 0});
                walkDirectory(note, at, subOrder, noteOffset, depth + 1, recordsLeft, toTiff,
                              visit);
            }
            continue;
        }
        const std::int64_t size = static_cast<std::int64_t>(typeSize(type)) * values;
        if (size > kInlineValueSize) {
            visit(Reference{field, toTiff(offset), size});
        }
    }
    if (previewStart && previewLength) {
        previewStart->size = *previewLength;
        visit(*previewStart);
    }
}

// Every Reference of the MakerNote whose bytes (its own and those behind its
// count that are known) are `note`, placed at `noteOffset` from the TIFF header.
template <typename Visit>
void forEachReference(const ByteCursor& note, const MakerNoteFormat& format,
                      std::int64_t noteOffset, const Visit& visit) {
    const auto toTiff = [&](std::uint32_t offset) {
        return format.base == MakerNoteBase::TiffHeader
                   ? std::int64_t{offset}
                   : noteOffset + format.offsetBase + std::int64_t{offset};
    };
    int recordsLeft = kMaxRecordsWalked;
    walkDirectory(note, format.ifdStart, format.byteOrder, noteOffset, 0, recordsLeft, toTiff,
                  visit);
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

std::optional<MakerNoteSource> readMakerNoteSource(const ByteCursor& tiff, std::int64_t offset,
                                                   std::int64_t count, std::uint8_t exifByteOrder,
                                                   MakerNoteShortfall& shortfall) {
    shortfall = MakerNoteShortfall{};
    if (offset < 0 || count < 0 || offset > tiff.size() || count > tiff.size() - offset) {
        return std::nullopt;
    }
    // What a maker's IFD points at may lie anywhere behind the MakerNote's
    // start in the Exif data: its table may run past the count (thermal
    // cameras), its values stand behind it (old Olympus, Nikon previews).
    const ByteCursor reach = tiff.range(offset, tiff.size() - offset);
    MakerNoteSource source;
    source.offset = offset;
    source.format = makerNoteFormat(reach.bytes().data(), reach.size(), exifByteOrder);
    if (source.format.base == MakerNoteBase::Unknown) {
        return source;
    }
    // What is kept is decided by the references alone, never by where the
    // input's Exif data ends: the output holds more behind the MakerNote
    // than the input did, and a second run must find the same bytes to keep.
    // The one bound is what a segment can hold.
    const std::int64_t noteEnd = offset + count;
    std::int64_t end = noteEnd;
    forEachReference(reach, source.format, offset, [&](const Reference& r) {
        if (r.start < offset || r.size <= 0) {
            return;
        }
        // Names nothing a segment can hold: it starts past the bound, or is
        // larger than any segment (a count that is no count).
        if (r.start >= kMakerNoteReachBound || r.size > kMakerNoteReachBound) {
            shortfall.cut = true;
            return;
        }
        std::int64_t referenceEnd = r.start + r.size;
        if (referenceEnd > kMakerNoteReachBound) {
            shortfall.cut = true;
            referenceEnd = kMakerNoteReachBound;
        }
        end = std::max(end, referenceEnd);
    });
    const std::int64_t present = std::min(end, tiff.size());
    const std::span<const std::uint8_t> behind =
        tiff.range(noteEnd, std::max(noteEnd, present) - noteEnd).bytes();
    source.beyondCount.assign(behind.begin(), behind.end());
    // Bytes the input lacks are zeros: they keep the place of what follows
    // them in the MakerNote's own layout.
    source.beyondCount.resize(static_cast<std::size_t>(end - noteEnd), 0);
    shortfall.zeroFilled = end - std::max(noteEnd, present);
    return source;
}

void shiftMakerNoteOffsets(std::vector<std::uint8_t>& bytes, std::int64_t count,
                           const MakerNoteSource& source, std::int64_t shift) {
    static_cast<void>(count);
    if (source.format.base != MakerNoteBase::TiffHeader || shift == 0) {
        return;
    }
    const std::int64_t first = source.offset;
    const std::int64_t last = source.offset + static_cast<std::int64_t>(bytes.size());
    const ByteCursor note(bytes.data(), bytes.size());
    std::vector<std::pair<std::int64_t, std::int64_t>> fields;
    forEachReference(note, source.format, source.offset, [&](const Reference& r) {
        if (r.field >= 0 && r.start >= first && r.start < last) {
            fields.emplace_back(r.field, r.start + shift);
        }
    });
    for (const auto& [field, moved] : fields) {
        if (moved >= 0 && moved <= static_cast<std::int64_t>(UINT32_MAX)) {
            putU32(bytes, field, static_cast<std::uint32_t>(moved), source.format.byteOrder);
        }
    }
}

}  // namespace jpegnorm
