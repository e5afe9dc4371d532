// The APP1 segment with Exif data (Exif 2.32 4.5.4): length field, six
// identifier bytes ("Exif\0\0" in Exif data), then a TIFF structure whose
// header (TIFF 6.0 section 2) is the byte-order mark, the tag mark 42 and the
// offset of IFD0. All of it lies inside the segment: the parse reads through a
// view of the segment, so no offset can reach the JPEG data around it.
#include "exif/exif_segment.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "exif/directory_layout.h"
#include "exif/ifd.h"
#include "exif/ifd_record.h"
#include "exif/tiff_layout.h"
#include "io/byte_cursor.h"
#include "io/diagnostics.h"
#include "io/fault.h"
#include "io/output_stream.h"

namespace jpegnorm {

namespace {

// Length field, identifier and TIFF header, as counted by the length field.
constexpr std::int64_t kLengthFieldSize = 2;
constexpr std::int64_t kIdentifierSize = 6;
// Why Exif data is kept as it stands when its tree would not fit the budget.
constexpr const char* kOutOfNodes = "more nodes than the file may still have";

// Exif data whose directories do not read: the segment is kept as its bytes.
Fault unreadable(std::string reason) {
    return Fault(Status::Rejected, std::move(reason));
}

// The Exif tree of a segment, none for a segment without a TIFF header, or
// the reason its Exif data does not read.
using ExifParse = Expected<std::unique_ptr<ExifSegment>>;

// Exif 2.32 4.5.4: "Exif" opens the identifier of the APP1 segment that
// holds Exif data (followed by two zero bytes). XMP, extended XMP, FLIR and
// the other APP1 kinds name themselves otherwise.
bool saysExif(std::span<const std::uint8_t> identifier) {
    static constexpr std::uint8_t kExif[] = {'E', 'x', 'i', 'f'};
    return identifier.size() >= sizeof kExif &&
           std::memcmp(identifier.data(), kExif, sizeof kExif) == 0;
}

// TIFF 6.0 section 2: "II" is little-endian, "MM" big-endian. Anything else is
// not a TIFF structure; the mark is named in the warning as far as it is text,
// and only for a segment that says it holds Exif data (`exifIdentifier`): in
// any other APP1 segment there is no TIFF header to miss. Bytes of the mark
// that the segment lacks count as 0.
std::optional<TiffHeader> readHeader(ByteCursor& tiff, bool exifIdentifier) {
    ByteCursor markBytes = tiff;
    const std::uint8_t mark[3] = {markBytes.readU8(), markBytes.readU8(), 0};
    if (markBytes.ok() && byteOrderOfMark(mark[0], mark[1])) {
        return readTiffHeader(tiff);
    }
    if (!exifIdentifier) {
        return std::nullopt;
    }
    // The mark is shown as far as it is text, and never as raw bytes: they
    // come from the file and could drive the terminal.
    const char* text = reinterpret_cast<const char*>(mark);
    report(Severity::Warning, "Warning: Wrong endian type('%s')!!\n",
           printable(std::string_view(text, std::char_traits<char>::length(text))).c_str());
    return std::nullopt;
}

// The segment whose body starts at `bodyStart` and whose length field says
// `length`; null when the segment holds no TIFF header. Reads stay inside the
// segment, and every node is taken from `budget` before it is made. Fails
// with the reason when the TIFF header was read but IFD0 cannot be, or when
// `budget` runs out.
ExifParse parseBody(const ByteCursor& input, std::int64_t bodyStart, std::int64_t length,
                    NodeBudget& budget) {
    auto segment = std::make_unique<ExifSegment>();
    // Identifier bytes missing from a short segment stay 0.
    const std::span<const std::uint8_t> identifier =
        input.range(bodyStart, std::min(length - kLengthFieldSize, kIdentifierSize)).bytes();
    if (!identifier.empty()) {
        std::memcpy(segment->exifHeader.data(), identifier.data(), identifier.size());
    }

    // Offsets in the TIFF structure count from its first byte, position 0 here.
    const std::int64_t tiffLength = length - kLengthFieldSize - kIdentifierSize;
    ByteCursor tiff = input.range(bodyStart + kIdentifierSize, tiffLength);
    const std::optional<TiffHeader> header = readHeader(tiff, saysExif(identifier));
    if (!header) {
        return std::unique_ptr<ExifSegment>();
    }
    segment->byteOrder = header->byteOrder;
    segment->tagMark = header->tagMark;
    const std::uint32_t firstOffset = header->firstOffset;
    // Only Exif data costs nodes: a body without a TIFF header stays bytes.
    if (!budget.take()) {
        return unreadable(kOutOfNodes);
    }
    // Bytes between the header and IFD0 are kept as they stand (they often
    // hold the sub-directories, which are read through their pointers).
    if (firstOffset > kTiffHeaderSize) {
        const std::int64_t gap = firstOffset - kTiffHeaderSize;
        ByteCursor gapBytes = tiff.at(kTiffHeaderSize);
        const std::span<const std::uint8_t> bytes = gapBytes.readBytes(gap);
        if (gapBytes.failed()) {
            return unreadable("IFD0: points outside the segment");
        }
        if (!budget.take()) {
            return unreadable(kOutOfNodes);
        }
        auto gapNode = std::make_unique<Node>();
        gapNode->appendData(bytes.data(), bytes.size());
        segment->addChild(std::move(gapNode));
    }
    tiff.seekTo(firstOffset);
    if (const Fault unread = parseIfd(tiff, segment->byteOrder, *segment, 0, budget)) {
        return unreadable(budget.ranOut() ? std::string(kOutOfNodes) : "IFD0: " + unread.message());
    }
    return segment;
}

// parseExif, with the reason of a failure after the TIFF header.
ExifParse parseExifSegment(ByteCursor& input, NodeBudget& budget) {
    const std::int64_t start = input.position();
    const std::uint16_t length = input.readU16BE();
    if (input.failed()) {
        return std::unique_ptr<ExifSegment>();
    }
    ExifParse segment = parseBody(input, start + kLengthFieldSize, length, budget);
    if (segment.ok() && *segment) {
        (*segment)->inputLength = length;
    }
    // Scanning goes on behind the segment whatever the Exif data held: bytes
    // after the last directory (padding, MakerNote data) are not markers. A
    // length below 2 cannot cover its own field, which is not read again. A
    // segment that runs past the input ends it.
    input.seekTo(std::min(start + std::max<std::int64_t>(length, kLengthFieldSize), input.size()));
    return segment;
}

}  // namespace

std::unique_ptr<ExifSegment> parseExif(ByteCursor& input, NodeBudget& budget) {
    ExifParse segment = parseExifSegment(input, budget);
    return segment.ok() ? std::move(*segment) : nullptr;
}

std::unique_ptr<ExifSegment> parseExif(ByteCursor& input) {
    NodeBudget budget;
    return parseExif(input, budget);
}

std::int64_t ExifSegment::length() {
    return layOutSegment(*this).lengthField;
}

bool ExifSegment::write(OutputStream& stream) {
    // Laid out once: the length field and every directory's sizes.
    const SegmentLayout layout = layOutSegment(*this);
    const std::int64_t fieldValue = layout.lengthField;
    // T.81 B.1.1.4: the length field has 16 bits. A truncated one would make
    // every later marker unreadable, so the segment is refused instead.
    if (fieldValue > kMaxSegmentLength) {
        report(Severity::Error, "APP1 segment too long (%lld bytes)\n",
               static_cast<long long>(fieldValue));
        return false;
    }
    // IFD0 lies behind the gap bytes, if any, which keep their place.
    std::int64_t firstOffset = kTiffHeaderSize;
    Ifd* previous = nullptr;
    for (auto& child : children_) {
        auto* directory = dynamic_cast<Ifd*>(child.get());
        if (directory == nullptr) {
            if (previous == nullptr) {
                firstOffset += static_cast<std::int64_t>(child->size());
            }
            continue;
        }
        directory->next = nullptr;
        if (previous != nullptr) {
            previous->next = directory;
        }
        previous = directory;
    }

    stream.writeU16BE(code);
    stream.writeU16BE(static_cast<std::uint16_t>(fieldValue));
    stream.writeBytes(exifHeader.data(), exifHeader.size());
    tiffBase = stream.tell();
    const std::uint8_t mark = byteOrder == kLittleEndian ? kLittleEndianMark : kBigEndianMark;
    const std::uint8_t byteOrderMark[2] = {mark, mark};
    stream.writeBytes(byteOrderMark, sizeof byteOrderMark);
    stream.writeU16(tagMark, byteOrder);
    stream.writeU32(static_cast<std::uint32_t>(firstOffset), byteOrder);
    std::size_t directory = 0;
    for (auto& child : children_) {
        if (dynamic_cast<Ifd*>(child.get()) != nullptr) {
            writeDirectory(stream, byteOrder, tiffBase, layout.directories[directory++]);
        } else {
            // Gap bytes are written without a length field of their own.
            child->writeOrdered(stream, byteOrder);
        }
    }
    return true;
}

namespace {

// Exif 2.32 4.5.4: the identifier of the APP1 segment holding Exif data.
bool hasExifIdentifier(const std::uint8_t* body, std::size_t size) {
    static constexpr std::uint8_t kExifIdentifier[kIdentifierSize] = {'E', 'x', 'i', 'f', 0, 0};
    return size >= sizeof kExifIdentifier &&
           std::memcmp(body, kExifIdentifier, sizeof kExifIdentifier) == 0;
}

// The segment as its body bytes, shared with a loaded input rather than
// copied: a generic segment node, or the Exif data kept as it stands.
std::unique_ptr<Node> segmentOfBytes(const ByteCursor& input, std::int64_t start,
                                     std::uint16_t length, std::unique_ptr<Node> segment) {
    segment->hasLengthField = true;
    const std::uint8_t* body = input.bytes().data() + start + kLengthFieldSize;
    const auto count = static_cast<std::size_t>(length - kLengthFieldSize);
    if (input.block()) {
        segment->shareData(input.block(), body, count);
    } else {
        segment->appendData(body, count);
    }
    return segment;
}

}  // namespace

bool parseApp1Segment(ByteCursor& input, Node& parent, NodeBudget& budget) {
    const std::int64_t start = input.position();
    // T.81 B.1.1.4: Lp counts itself and the body lies inside the input; a
    // segment that runs past the end of the file is a cut file, not Exif data
    // to read as far as it goes.
    const std::uint16_t length = input.readU16BE();
    if (input.failed() || length < kLengthFieldSize || !input.has(length - kLengthFieldSize)) {
        return false;
    }
    input.seekTo(start);
    // The parse takes its nodes from a copy of the budget, one by one as it
    // makes them, and stops where the copy runs out. Only a tree that is kept
    // costs the file's budget; the nodes of one that is not are freed.
    std::unique_ptr<Node> segment;
    NodeBudget trial = budget;
    ExifParse exif = parseExifSegment(input, trial);
    if (exif.ok() && *exif) {
        budget = trial;
        segment = std::move(*exif);
    }
    if (!segment) {
        if (!budget.take()) {
            return false;
        }
        const std::uint8_t* body = input.bytes().data() + start + kLengthFieldSize;
        if (!exif.ok() && hasExifIdentifier(body, length - kLengthFieldSize)) {
            // The Exif data is the camera's record of the picture: rather than
            // lose it whole, it stays as it stands, offsets and all: the run
            // goes on, so its failure is a warning.
            warn("EXIF data cannot be read (%s): its APP1 segment is kept unchanged",
                 exif.fault().message().c_str());
            segment = segmentOfBytes(input, start, length, std::make_unique<UnparsedExifSegment>());
        } else {
            segment =
                segmentOfBytes(input, start, length, std::make_unique<Node>(kApp1SegmentCode));
        }
    }
    input.seekTo(start + length);
    parent.addChild(std::move(segment));
    return true;
}

}  // namespace jpegnorm
