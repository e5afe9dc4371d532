// Image file directories (TIFF 6.0 section 2): a 16-bit entry count, 12-byte
// entries (tag, type, count, value or offset), a 32-bit next-IFD offset. Every
// offset counts from the TIFF header.
//
// The input is untrusted. Besides the bounds of the InputBuffer (the EXIF
// segment hands over a view of itself), one parse keeps a budget: the value
// bytes and the thumbnail bytes it takes may each not exceed the bytes it may
// read, directory tables may not overlap (which also ends every loop through
// next-IFD offsets or pointers), and directories may nest only so deep and be
// only so many. Whatever offsets say, one segment allocates a bounded amount.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "exif/exif_constants.h"
#include "exif/ifd.h"
#include "io/input_buffer.h"

namespace jpegnorm {

namespace {

// Exif 2.32 4.6.3 nests at most IFD0 -> Exif IFD -> Interoperability IFD; a
// few levels more leave room for odd writers without risking the stack.
constexpr int kMaxNesting = 8;
// Entry count, next-IFD offset and one record (TIFF 6.0 section 2).
constexpr std::int64_t kCountSize = 2;
constexpr std::int64_t kNextOffsetSize = 4;
constexpr std::int64_t kRecordSize = 12;
// Values of at most four bytes sit in the record's value field.
constexpr std::int64_t kInlineValueSize = 4;

struct Span {
    std::int64_t begin;
    std::int64_t end;
    bool overlaps(const Span& other) const { return begin < other.end && other.begin < end; }
};

// The thumbnail tags of one directory, collected until both are known.
struct ThumbnailPair {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

void recordFurthest(std::optional<std::int64_t>& furthest, std::int64_t position) {
    if (!furthest || position > *furthest) {
        furthest = position;
    }
}

class DirectoryParser {
  public:
    DirectoryParser(InputBuffer& input, std::uint8_t byteOrder, std::int64_t tiffStart)
        : input_(input),
          byteOrder_(byteOrder),
          tiffStart_(tiffStart),
          valueBytesLeft_(input.bufferSize - tiffStart),
          thumbnailBytesLeft_(input.bufferSize - tiffStart) {}

    // A directory at the cursor and the directories chained behind it by
    // next-IFD offsets, each attached to `parent` once its table is read.
    // `remaining` counts the segment bytes left from the cursor; a table that
    // leaves none behind it fails. Iterative along the chain; recursion only
    // through pointer entries, at most kMaxNesting deep.
    bool parseChain(Node& parent, std::int64_t remaining, int nesting) {
        if (nesting > kMaxNesting) {
            return false;
        }
        for (;;) {
            std::optional<std::int64_t> furthest;
            std::unique_ptr<Ifd> directory = parseDirectory(remaining, nesting, furthest);
            if (!directory) {
                return false;
            }
            parent.addChild(std::move(directory));
            std::uint32_t next;
            if (!input_.readU32(next, byteOrder_)) {
                return false;
            }
            remaining -= kNextOffsetSize;
            // Data placed outside the table (values, thumbnail, sub-directories)
            // counts as read: the bytes left run from its end.
            if (furthest) {
                remaining -= *furthest - input_.cursor;
                input_.seek(*furthest, 0);
            }
            if (next == 0) {
                return true;
            }
            const std::int64_t target = tiffStart_ + next;
            remaining -= target - input_.cursor;
            input_.seek(target, 0);
        }
    }

  private:
    std::unique_ptr<Ifd> parseDirectory(std::int64_t& remaining, int nesting,
                                        std::optional<std::int64_t>& furthest) {
        const std::int64_t start = input_.cursor;
        std::uint16_t count;
        if (!input_.readU16(count, byteOrder_)) {
            return nullptr;
        }
        remaining -= kCountSize;
        if (remaining <= 0 || !claimTable(start, count) || !valuesFit(start, count)) {
            return nullptr;
        }
        auto directory = std::make_unique<Ifd>();
        ThumbnailPair thumbnail;
        for (unsigned i = 0; i < count; ++i) {
            if (!parseEntry(*directory, remaining, nesting, thumbnail, furthest)) {
                return nullptr;
            }
            remaining -= kRecordSize;
            if (remaining <= 0) {
                return nullptr;
            }
        }
        return directory;
    }

    // Tables may not overlap one read before in this segment: an offset back
    // into a directory (being) parsed would otherwise loop or multiply it.
    bool claimTable(std::int64_t start, std::uint16_t count) {
        const Span table{start, start + kCountSize + kRecordSize * count + kNextOffsetSize};
        if (tables_.size() >= kMaxDirectoriesPerSegment) {
            return false;
        }
        for (const Span& other : tables_) {
            if (table.overlaps(other)) {
                return false;
            }
        }
        tables_.push_back(table);
        return true;
    }

    // The value bytes the table's records claim, added up before any value
    // is read: a table whose entries together claim more than is left fails
    // without allocating a node for any of them. Records that cannot be read
    // are left for the parse to fail on.
    bool valuesFit(std::int64_t start, std::uint16_t count) const {
        InputBuffer records = input_.view(start + kCountSize, kRecordSize * count);
        std::int64_t claimed = 0;
        for (unsigned i = 0; i < count; ++i) {
            std::uint16_t tag;
            std::uint16_t type;
            std::uint32_t values;
            if (!records.readU16(tag, byteOrder_) || !records.readU16(type, byteOrder_) ||
                !records.readU32(values, byteOrder_)) {
                return true;
            }
            records.seek(kInlineValueSize, 1);
            if (tag == kTagJpegInterchangeFormat || tag == kTagJpegInterchangeFormatLength ||
                isDirectoryPointerTag(tag)) {
                continue;
            }
            // At most 65535 records of 8 x (2^32 - 1) bytes: no overflow in 64 bits.
            claimed += static_cast<std::int64_t>(typeSize(type)) * values;
            if (claimed > valueBytesLeft_) {
                return false;
            }
        }
        return true;
    }

    // One record; the cursor ends right behind it. `remaining` is the count at
    // the start of the record, which a sub-directory inherits.
    bool parseEntry(Ifd& directory, std::int64_t remaining, int nesting, ThumbnailPair& thumbnail,
                    std::optional<std::int64_t>& furthest) {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        if (!input_.readU16(tag, byteOrder_) || !input_.readU16(type, byteOrder_) ||
            !input_.readU32(count, byteOrder_)) {
            return false;
        }
        const std::int64_t recordEnd = input_.cursor + kInlineValueSize;
        bool ok;
        if (tag == kTagJpegInterchangeFormat || tag == kTagJpegInterchangeFormatLength) {
            ok = parseThumbnailTag(directory, tag, thumbnail, furthest);
        } else if (isDirectoryPointerTag(tag) && count == 0) {
            // A pointer without a value designates no directory (TIFF 6.0
            // section 2: the count is the number of values). Its field often
            // repeats another pointer's offset; following it would copy that
            // directory under the wrong name, and writing the entry back
            // without one would leave a dangling offset. It is left out.
            ok = true;
        } else {
            auto* entry =
                static_cast<IfdEntry*>(directory.addChild(std::make_unique<IfdEntry>(tag, type)));
            ok = isDirectoryPointerTag(tag)
                     ? parseSubDirectories(*entry, remaining, nesting, furthest)
                     : parseValues(*entry, count, furthest);
        }
        input_.seek(recordEnd, 0);
        return ok;
    }

    // Exif 2.32 4.6.5: JPEGInterchangeFormat (offset) and ...Length are read
    // from the value field whatever type and count say. Once both are known
    // they become the two thumbnail entries, the first holding the bytes.
    bool parseThumbnailTag(Ifd& directory, std::uint16_t tag, ThumbnailPair& thumbnail,
                           std::optional<std::int64_t>& furthest) {
        std::uint32_t field;
        if (!input_.readU32(field, byteOrder_)) {
            return false;
        }
        (tag == kTagJpegInterchangeFormat ? thumbnail.offset : thumbnail.length) = field;
        if (thumbnail.offset == 0 || thumbnail.length == 0) {
            return true;
        }
        const std::int64_t position = tiffStart_ + thumbnail.offset;
        const std::int64_t length = thumbnail.length;
        thumbnail = ThumbnailPair{};
        input_.seek(position, 0);
        // A thumbnail outside the data is left out; the rest of the EXIF data
        // does not depend on it.
        if (!input_.has(length)) {
            return true;
        }
        if (length > thumbnailBytesLeft_) {
            return false;
        }
        thumbnailBytesLeft_ -= length;
        addThumbnailEntries(input_, directory, position, length);
        recordFurthest(furthest, input_.cursor);
        return true;
    }

    // Exif 2.32 4.6.3: the Exif, GPS and Interoperability pointers hold the
    // offset of a directory, read whatever type and count say.
    bool parseSubDirectories(IfdEntry& entry, std::int64_t remaining, int nesting,
                             std::optional<std::int64_t>& furthest) {
        std::uint32_t offset;
        if (!input_.readU32(offset, byteOrder_)) {
            return false;
        }
        input_.seek(tiffStart_ + offset, 0);
        if (!parseChain(entry, remaining, nesting + 1)) {
            return false;
        }
        recordFurthest(furthest, input_.cursor);
        return true;
    }

    // TIFF 6.0 section 2: values that fit in four bytes sit in the value
    // field, others at its offset. The size is checked against the data and
    // the budget before anything is allocated for them.
    bool parseValues(IfdEntry& entry, std::uint32_t count, std::optional<std::int64_t>& furthest) {
        if (count == 0) {
            return true;
        }
        const int elementSize = typeSize(entry.type);
        if (elementSize == 0) {
            return false;
        }
        // At most 8 x (2^32 - 1): no overflow in 64 bits.
        const std::int64_t total = static_cast<std::int64_t>(elementSize) * count;
        if (total > valueBytesLeft_) {
            return false;
        }
        valueBytesLeft_ -= total;
        const bool outOfLine = total > kInlineValueSize;
        std::uint32_t offset = 0;
        if (outOfLine) {
            if (!input_.readU32(offset, byteOrder_)) {
                return false;
            }
            input_.seek(tiffStart_ + offset, 0);
        }
        if (!input_.has(total)) {
            return false;
        }
        entry.values.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::unique_ptr<IfdValue> value = parseValue(input_, byteOrder_, entry.type);
            if (!value) {
                return false;
            }
            entry.addValue(std::move(value));
        }
        if (outOfLine) {
            recordFurthest(furthest, input_.cursor);
            if (entry.tag == kTagMakerNote) {
                keepMakerNoteSource(entry, offset, total);
            }
        }
        return true;
    }

    // The writer puts a MakerNote back at its offset (see makernote.h); the
    // bytes behind it that it points at count against the value budget.
    void keepMakerNoteSource(IfdEntry& entry, std::uint32_t offset, std::int64_t total) {
        const InputBuffer tiff = input_.view(tiffStart_, input_.bufferSize - tiffStart_);
        entry.makerNote = readMakerNoteSource(tiff, offset, total, byteOrder_, valueBytesLeft_);
        if (entry.makerNote) {
            valueBytesLeft_ -= static_cast<std::int64_t>(entry.makerNote->beyondCount.size());
        }
    }

    InputBuffer& input_;
    const std::uint8_t byteOrder_;
    const std::int64_t tiffStart_;
    std::int64_t valueBytesLeft_;
    std::int64_t thumbnailBytesLeft_;
    std::vector<Span> tables_;
};

}  // namespace

IfdEntry::~IfdEntry() = default;

void IfdEntry::addValue(std::unique_ptr<IfdValue> value) {
    value->setParent(this);
    values.push_back(std::move(value));
}

bool parseIfd(InputBuffer& input, std::uint8_t byteOrder, Node& parent, std::int64_t tiffStart,
              std::int64_t remaining) {
    const std::size_t before = parent.childCount();
    DirectoryParser parser(input, byteOrder, tiffStart);
    if (parser.parseChain(parent, remaining, 0)) {
        return true;
    }
    Node::Children& children = parent.children();
    children.erase(children.begin() + static_cast<std::ptrdiff_t>(before), children.end());
    return false;
}

bool addThumbnailEntries(InputBuffer& input, Ifd& directory, std::int64_t position,
                         std::int64_t length) {
    input.seek(position, 0);
    if (!input.has(length)) {
        return false;
    }
    auto location = std::make_unique<IfdEntry>(kTagJpegInterchangeFormat, kTypeLong);
    location->appendData(input.here(), static_cast<std::size_t>(length));
    directory.addChild(std::move(location));
    directory.addChild(std::make_unique<IfdEntry>(kTagJpegInterchangeFormatLength, kTypeLong));
    input.seek(position + length, 0);
    return true;
}

}  // namespace jpegnorm
