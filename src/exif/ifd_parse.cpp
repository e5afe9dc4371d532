// Image file directories (TIFF 6.0 section 2): a 16-bit entry count, 12-byte
// entries (tag, type, count, value or offset), a 32-bit next-IFD offset. Every
// offset counts from the TIFF header.
//
// Reading forgives what real writers get wrong: a flaw costs the flawed part
// only (an entry, a pointer with its directory, a next-IFD link), named in one
// warning line, and the rest of the structure is read. Only IFD0 itself is
// indispensable.
//
// The input is untrusted. Besides the bounds of the cursor (the EXIF segment
// hands over a sub-range of itself; every read is a cursor of its own at the
// place an offset names), one parse keeps a budget: the value
// bytes and the thumbnail bytes it takes may each not exceed the bytes it may
// read, directory tables may not overlap (which also ends every loop through
// next-IFD offsets or pointers), and directories may nest only so deep and be
// only so many. Whatever offsets say, one segment allocates a bounded amount
// and is read in time linear in its size. Every node is taken from the
// caller's NodeBudget before it is allocated; when the budget runs out the
// parse stops there and fails whole.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exif/exif_constants.h"
#include "exif/ifd.h"
#include "exif/ifd_record.h"
#include "io/byte_cursor.h"
#include "io/diagnostics.h"
#include "tree/node_budget.h"

namespace jpegnorm {

namespace {

// Exif 2.32 4.6.3 nests at most IFD0 -> Exif IFD -> Interoperability IFD; a
// few levels more leave room for odd writers without risking the stack.
constexpr int kMaxNesting = 8;
// Warning lines one segment prints before the rest are summed up in one: a
// hostile segment of thousands of flawed entries must not flood the terminal.
constexpr std::size_t kMaxWarnings = 16;
// Why a parse stopped when its nodes ran out.
constexpr const char* kOutOfNodes = "more nodes than the file may still have";

struct Span {
    std::int64_t begin;
    std::int64_t end;
    bool overlaps(const Span& other) const { return begin < other.end && other.begin < end; }
};

// A directory table met in this segment, read or left out, or the TIFF
// header, which no pointer may designate either.
struct Table {
    enum class Kind { Header, Read, LeftOut };
    Span span;
    std::string name;
    Kind kind;
};

// The thumbnail tags of one directory, collected until both are known.
struct ThumbnailPair {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// What a directory being read tracks besides its entries.
struct DirectoryState {
    const std::string& name;
    int nesting;
    Span table;                  // its entry count and records
    Span nextSlot;               // where its next-IFD offset stands
    bool nextSlotTaken = false;  // data of its own lies there: no link was written
    ThumbnailPair thumbnail;
    // Whether a JPEGInterchangeFormat record stands in the table; without
    // one, a JPEGInterchangeFormatLength is an ordinary entry that names
    // nothing. Looked up when the first length record is met.
    std::optional<bool> hasThumbnailOffset;
    std::optional<std::int64_t> furthest;  // end of the furthest data read for it
};

void recordFurthest(std::optional<std::int64_t>& furthest, std::int64_t position) {
    if (!furthest || position > *furthest) {
        furthest = position;
    }
}

// Exif 2.32 4.6.3 names the sub-directories by their pointers.
std::string directoryName(std::uint16_t pointerTag) {
    switch (pointerTag) {
        case kTagExifIfdPointer:
            return "Exif";
        case kTagGpsIfdPointer:
            return "GPS";
        case kTagKodakIfdPointer:
            return "Kodak";
        default:
            return "Interop";
    }
}

class DirectoryParser {
  public:
    DirectoryParser(const ByteCursor& input, std::uint8_t byteOrder, std::int64_t tiffStart,
                    NodeBudget& nodes)
        : input_(input),
          byteOrder_(byteOrder),
          order_(byteOrderOf(byteOrder)),
          tiffStart_(tiffStart),
          nodes_(nodes),
          valueBytesLeft_(input.size() - tiffStart),
          thumbnailBytesLeft_(input.size() - tiffStart) {}

    // IFD0 at `first` and the directories chained behind it by next-IFD
    // offsets (IFD1, ...), each attached to `parent`. Only IFD0 is needed: a
    // link that leads nowhere is left out. Returns false, with the reason in
    // `failure`, when IFD0 cannot be read (nothing attached) or the nodes
    // run out (the caller drops `parent`). `end` receives the end of the
    // furthest data read.
    bool parseMainChain(std::int64_t first, Node& parent, std::string& failure, std::int64_t& end) {
        // The header is no directory: a pointer to offset 0 designates none.
        if (first - tiffStart_ >= kTiffHeaderSize) {
            tables_.push_back(
                {{tiffStart_, tiffStart_ + kTiffHeaderSize}, "TIFF header", Table::Kind::Header});
        }
        std::int64_t at = first;
        std::string name = "IFD0";
        end = first;
        for (int index = 0;; ++index) {
            std::optional<std::uint32_t> next;
            const char* reason = nullptr;
            std::unique_ptr<Ifd> directory = readDirectory(at, name, 0, &next, end, reason);
            if (outOfNodes()) {
                failure = kOutOfNodes;
                return false;
            }
            if (!directory) {
                if (index == 0) {
                    failure = reason;
                    return false;
                }
                leaveOutLink(previousName_, reason);
                break;
            }
            parent.addChild(std::move(directory));
            if (!next || *next == 0) {
                break;
            }
            previousName_ = name;
            name = "IFD" + std::to_string(index + 1);
            at = tiffStart_ + *next;
        }
        return true;
    }

    // Prints the warnings of a parse that succeeded, and one line for those
    // past kMaxWarnings. A parse that ran out of nodes keeps the segment as
    // it stands, so nothing of it was left out: its warnings are dropped.
    void finish() const {
        if (outOfNodes()) {
            return;
        }
        for (const std::string& line : warnings_) {
            warn("%s", line.c_str());
        }
        if (suppressed_ > 0) {
            warn("EXIF: %d more parts left out", suppressed_);
        }
    }

  private:
    // The directory whose table starts at `at`, with everything its entries
    // point to, or null with `reason` set. `next` receives its next-IFD offset
    // when asked for and present; `end` the end of the furthest data read for
    // it, or of its table.
    std::unique_ptr<Ifd> readDirectory(std::int64_t at, const std::string& name, int nesting,
                                       std::optional<std::uint32_t>* next, std::int64_t& end,
                                       const char*& reason) {
        if (nesting > kMaxNesting) {
            reason = formatted("directories nested more than %d deep", kMaxNesting);
            return nullptr;
        }
        if (const Table* table = tableAt({at, at + 1})) {
            reason = into(*table);
            return nullptr;
        }
        ByteCursor table = input_.at(at);
        const std::uint16_t count = table.readU16(order_);
        if (table.failed()) {
            reason = "points outside the segment";
            return nullptr;
        }
        const Span span{at, at + kCountSize + kRecordSize * count};
        if (!table.has(kRecordSize * count)) {
            reason = "directory runs past the end of the segment";
            return nullptr;
        }
        if (const Table* table = tableAt(span)) {
            reason = into(*table);
            return nullptr;
        }
        if (directories_ >= kMaxDirectoriesPerSegment) {
            reason =
                formatted("more than %zu directories in the segment", kMaxDirectoriesPerSegment);
            return nullptr;
        }
        ++directories_;
        // A table left out stays claimed, so that no other pointer makes the
        // parse read it again.
        tables_.push_back({span, name, Table::Kind::LeftOut});
        const std::size_t claimed = tables_.size() - 1;
        if (!valuesFit(at, count)) {
            reason = "entries claim more value bytes than the segment holds";
            return nullptr;
        }
        tables_[claimed].kind = Table::Kind::Read;

        if (!takeNodes(1)) {
            return nullptr;
        }
        auto directory = std::make_unique<Ifd>();
        DirectoryState state{name,
                             nesting,
                             span,
                             {span.end, span.end + kNextOffsetSize},
                             false,
                             ThumbnailPair{},
                             std::nullopt,
                             std::nullopt};
        for (unsigned i = 0; i < count && !outOfNodes(); ++i) {
            parseEntry(*directory, state, i);
        }
        std::int64_t linkEnd = span.end;
        ByteCursor link = input_.at(span.end);
        if (link.has(kNextOffsetSize)) {
            linkEnd = state.nextSlot.end;
            // Some writers omit the link and put data right behind the table:
            // what stands there is then no offset.
            if (next != nullptr && !state.nextSlotTaken && tableAt(state.nextSlot) == nullptr) {
                const std::uint32_t offset = link.readU32(order_);
                if (link.ok()) {
                    *next = offset;
                }
            }
        }
        end = state.furthest ? *state.furthest : linkEnd;
        return directory;
    }

    // Record `index` of the directory; the table it stands in lies inside
    // the input (readDirectory checked its extent).
    void parseEntry(Ifd& directory, DirectoryState& state, std::int64_t index) {
        const std::optional<IfdRecord> record =
            readIfdRecordAt(input_, state.table.begin, index, order_);
        if (!record) {
            return;
        }
        const std::uint16_t tag = record->tag;
        if (tag == kTagJpegInterchangeFormat ||
            (tag == kTagJpegInterchangeFormatLength && hasThumbnailOffset(state))) {
            parseThumbnailTag(directory, tag, record->field, state);
        } else if (isDirectoryPointerTag(tag)) {
            followPointer(directory, tag, record->type, record->field, state);
        } else if (tag == kTagSubIfds) {
            // A SubIFD describes another image (a preview, a reduced
            // resolution) by offsets to image data that the output does not
            // carry, like IFD1 and its thumbnail; kept, it would point at
            // arbitrary bytes once the structure is laid out again.
            leaveOut(state.name, tag, "SubIFDs are not kept");
        } else {
            auto entry = std::make_unique<IfdEntry>(tag, record->type);
            if (parseValues(*entry, *record, valueFieldOf(state.table.begin, index), state)) {
                directory.addChild(std::move(entry));
            }
        }
    }

    // Exif 2.32 4.6.5: JPEGInterchangeFormat (offset) and ...Length are read
    // from the value field whatever type and count say. Once both are known
    // they become the two thumbnail entries, the first holding the bytes.
    void parseThumbnailTag(Ifd& directory, std::uint16_t tag, std::uint32_t field,
                           DirectoryState& state) {
        ThumbnailPair& thumbnail = state.thumbnail;
        (tag == kTagJpegInterchangeFormat ? thumbnail.offset : thumbnail.length) = field;
        if (thumbnail.offset == 0 || thumbnail.length == 0) {
            return;
        }
        const std::int64_t position = tiffStart_ + thumbnail.offset;
        const std::int64_t length = thumbnail.length;
        thumbnail = ThumbnailPair{};
        if (!input_.at(position).has(length)) {
            leaveOut(state.name, kTagJpegInterchangeFormat, "thumbnail outside the segment");
            return;
        }
        if (length > thumbnailBytesLeft_) {
            leaveOut(state.name, kTagJpegInterchangeFormat,
                     "thumbnails in all exceed the segment's size");
            return;
        }
        if (!takeNodes(2)) {  // the location and length entries
            return;
        }
        thumbnailBytesLeft_ -= length;
        addThumbnailEntries(input_, directory, position, length);
        takeData(state, {position, position + length});
    }

    // Exif 2.32 4.6.3: the Exif, GPS and Interoperability pointers hold the
    // offset of a directory, read whatever type and count say (a count of 0
    // included). The next-IFD offset of such a directory designates nothing
    // in Exif and is often garbage: it is not followed.
    void followPointer(Ifd& directory, std::uint16_t tag, std::uint16_t type, std::uint32_t offset,
                       DirectoryState& state) {
        std::int64_t end = 0;
        const char* reason = nullptr;
        std::unique_ptr<Ifd> target = readDirectory(tiffStart_ + offset, directoryName(tag),
                                                    state.nesting + 1, nullptr, end, reason);
        if (outOfNodes()) {
            return;
        }
        if (!target) {
            leaveOut(state.name, tag, reason);
            return;
        }
        if (!takeNodes(1)) {
            return;
        }
        auto entry = std::make_unique<IfdEntry>(tag, type);
        entry->addChild(std::move(target));
        directory.addChild(std::move(entry));
        recordFurthest(state.furthest, end);
    }

    // TIFF 6.0 section 2: values that fit in four bytes sit in the value
    // field, others at its offset. The size is checked against the segment
    // and the budget before anything is allocated for them; the entry's node
    // and one per element are then taken from the node budget in one go, and
    // the elements read as one block.
    // Returns false, with the warning queued, when the entry is left out or
    // the nodes run out.
    // `record` is the entry's record, `field` the position of its value field.
    bool parseValues(IfdEntry& entry, const IfdRecord& record, std::int64_t field,
                     DirectoryState& state) {
        const std::uint32_t count = record.count;
        // An entry of no TIFF type is left out even without elements: a
        // null record (tag 0, type 0, count 0) sorted to the front of IFD0
        // makes readers reject the whole directory.
        const int elementSize = typeSize(entry.type);
        if (elementSize == 0) {
            leaveOut(state.name, entry.tag, formatted("unknown type %u", entry.type));
            return false;
        }
        if (count == 0) {
            entry.values = IfdValues(entry.type);
            return takeNodes(1);
        }
        // At most 8 x (2^32 - 1): no overflow in 64 bits.
        const std::int64_t total = static_cast<std::int64_t>(elementSize) * count;
        const bool outOfLine = total > kInlineValueSize;
        const std::int64_t position = outOfLine ? tiffStart_ + record.field : field;
        ByteCursor values = input_.at(position);
        if (!values.has(total)) {
            leaveOut(state.name, entry.tag, "value outside the segment");
            return false;
        }
        // An offset into the TIFF header or into the records of its own
        // directory names no value (TIFF 6.0 section 2: values stand apart
        // from the IFD): those bytes read as a value would be the header or
        // the records, and written out afresh they would turn into a tag
        // that no reader found in the input.
        if (outOfLine) {
            const Span value{position, position + total};
            if (value.overlaps({tiffStart_, tiffStart_ + kTiffHeaderSize})) {
                leaveOut(state.name, entry.tag, "value inside the TIFF header");
                return false;
            }
            if (value.overlaps(state.table)) {
                leaveOut(state.name, entry.tag, "value overlaps its own directory");
                return false;
            }
        }
        // valuesFit has admitted the whole table against this budget, so this
        // holds already; checked again here so that the bound does not rest on
        // the two staying in step.
        if (total > valueBytesLeft_) {
            leaveOut(state.name, entry.tag, "values in all exceed the segment's size");
            return false;
        }
        // Each element counts as a node, as it did when every element was
        // one: which Exif data fits the budget does not depend on how the
        // elements are held.
        if (!takeNodes(std::size_t{1} + count)) {
            return false;
        }
        valueBytesLeft_ -= total;
        if (!jpegnorm::parseValues(values, byteOrder_, entry.type, count, entry.values) ||
            values.failed()) {
            return false;  // not reached: type and bytes were checked
        }
        if (outOfLine) {
            takeData(state, {position, position + total});
            if (entry.tag == kTagMakerNote) {
                keepMakerNoteSource(entry, position - tiffStart_, total, state);
            }
        }
        return true;
    }

    // The writer puts a MakerNote back at its offset (see makernote.h); the
    // bytes behind it that it points at count against the value budget.
    // Exif 2.32 4.6.5 knows one MakerNote, in the Exif IFD: only the first
    // one met is laid out as one (the walk of one is bounded, that of a
    // thousand in a hostile segment would not be); any other is written as
    // its values.
    void keepMakerNoteSource(IfdEntry& entry, std::int64_t offset, std::int64_t total,
                             const DirectoryState& state) {
        if (makerNoteKept_) {
            return;
        }
        makerNoteKept_ = true;
        const ByteCursor tiff = input_.range(tiffStart_, input_.size() - tiffStart_);
        MakerNoteShortfall shortfall;
        entry.makerNote = readMakerNoteSource(tiff, offset, total, byteOrder_, shortfall);
        if (!entry.makerNote) {
            return;
        }
        // The bytes taken from the input count against the budget; the zeros
        // cost at most what one segment can hold.
        const std::int64_t taken =
            static_cast<std::int64_t>(entry.makerNote->beyondCount.size()) - shortfall.zeroFilled;
        valueBytesLeft_ -= std::min(taken, valueBytesLeft_);
        if (shortfall.zeroFilled > 0 && counted()) {
            warnings_.push_back(
                makerNoteLine(state.name, entry.tag,
                              std::to_string(shortfall.zeroFilled) +
                                  " bytes it points at lie past the end of the segment: "
                                  "written as zeros"));
        }
        if (shortfall.cut && counted()) {
            warnings_.push_back(makerNoteLine(
                state.name, entry.tag,
                "it points past the 65533 bytes an APP1 segment can hold: cut there"));
        }
    }

    static std::string makerNoteLine(const std::string& directory, std::uint16_t tag,
                                     const std::string& what) {
        char line[160];
        std::snprintf(line, sizeof line, "EXIF %s entry 0x%04X: ", directory.c_str(), tag);
        return line + what;
    }

    bool hasThumbnailOffset(DirectoryState& state) {
        if (!state.hasThumbnailOffset) {
            const auto count = static_cast<std::uint16_t>(
                (state.table.end - state.table.begin - kCountSize) / kRecordSize);
            state.hasThumbnailOffset = holdsTag(state.table, count, kTagJpegInterchangeFormat);
        }
        return *state.hasThumbnailOffset;
    }

    // Whether one of the `count` records of the table at `span` has `tag`.
    bool holdsTag(const Span& span, std::uint16_t count, std::uint16_t tag) const {
        for (unsigned i = 0; i < count; ++i) {
            const std::optional<IfdRecord> record = readIfdRecordAt(input_, span.begin, i, order_);
            if (record && record->tag == tag) {
                return true;
            }
        }
        return false;
    }

    // The value bytes a table's records claim, added up before any value is
    // read, over the records whose values lie inside the segment: in a real
    // directory no two values share bytes, so together they fit what is left.
    // A table that claims more is refused whole, without a node allocated.
    bool valuesFit(std::int64_t start, std::uint16_t count) const {
        std::int64_t claimed = 0;
        for (unsigned i = 0; i < count; ++i) {
            const std::optional<IfdRecord> record = readIfdRecordAt(input_, start, i, order_);
            if (!record) {
                break;  // not reached: the table's extent was checked
            }
            const std::uint16_t tag = record->tag;
            if (tag == kTagJpegInterchangeFormat || tag == kTagJpegInterchangeFormatLength ||
                tag == kTagSubIfds || isDirectoryPointerTag(tag)) {
                continue;
            }
            // At most 65535 records of 8 x (2^32 - 1) bytes: no overflow in 64 bits.
            const std::int64_t total =
                static_cast<std::int64_t>(typeSize(record->type)) * record->count;
            const std::int64_t position = total > kInlineValueSize ? tiffStart_ + record->field : 0;
            if (total <= kInlineValueSize || total <= input_.size() - position) {
                claimed += total;
            }
            if (claimed > valueBytesLeft_) {
                return false;
            }
        }
        return true;
    }

    // Data of the directory's own at `span`: it counts as read, and where it
    // covers the next-IFD slot the writer left the link out.
    void takeData(DirectoryState& state, const Span& span) {
        if (span.overlaps(state.nextSlot)) {
            state.nextSlotTaken = true;
        }
        recordFurthest(state.furthest, span.end);
    }

    // Takes `count` nodes from the budget; false once it has run out.
    bool takeNodes(std::size_t count) {
        if (!outOfNodes_ && !nodes_.take(count)) {
            outOfNodes_ = true;
        }
        return !outOfNodes_;
    }

    bool outOfNodes() const { return outOfNodes_; }

    // The first table met before that overlaps `span`, or null.
    const Table* tableAt(const Span& span) const {
        for (const Table& table : tables_) {
            if (table.span.overlaps(span)) {
                return &table;
            }
        }
        return nullptr;
    }

    // A reason with a number in it, valid until the next one is made.
    template <typename Number>
    const char* formatted(const char* format, Number number) {
        char text[64];
        std::snprintf(text, sizeof text, format, number);
        reasonText_ = text;
        return reasonText_.c_str();
    }

    // Why a directory that overlaps `table` is not read.
    const char* into(const Table& table) {
        switch (table.kind) {
            case Table::Kind::Header:
                return "points into the TIFF header";
            case Table::Kind::Read:
                reasonText_ = "points into the " + table.name + " directory already read";
                break;
            case Table::Kind::LeftOut:
                reasonText_ = "points into the " + table.name + " directory already left out";
                break;
        }
        return reasonText_.c_str();
    }

    void leaveOut(const std::string& directory, std::uint16_t tag, const char* reason) {
        if (counted()) {
            char line[160];
            std::snprintf(line, sizeof line, "EXIF %s entry 0x%04X left out: ", directory.c_str(),
                          tag);
            warnings_.push_back(line + std::string(reason));
        }
    }

    void leaveOutLink(const std::string& directory, const char* reason) {
        if (counted()) {
            warnings_.push_back("EXIF " + directory + " next-IFD link left out: " + reason);
        }
    }

    // Whether one more warning line may be printed.
    bool counted() {
        if (warnings_.size() < kMaxWarnings) {
            return true;
        }
        ++suppressed_;
        return false;
    }

    const ByteCursor& input_;
    const std::uint8_t byteOrder_;
    const ByteOrder order_;
    const std::int64_t tiffStart_;
    NodeBudget& nodes_;
    bool outOfNodes_ = false;
    std::int64_t valueBytesLeft_;
    std::int64_t thumbnailBytesLeft_;
    std::vector<Table> tables_;
    std::size_t directories_ = 0;  // tables claimed, read or left out
    std::string previousName_;
    std::string reasonText_;
    std::vector<std::string> warnings_;  // held until the parse is known to succeed
    int suppressed_ = 0;
    bool makerNoteKept_ = false;  // a MakerNote of this segment has its source
};

}  // namespace

Fault parseIfd(ByteCursor& input, std::uint8_t byteOrder, Node& parent, std::int64_t tiffStart,
               NodeBudget& nodes) {
    if (input.failed()) {
        return Fault(Status::Rejected, "points outside the segment");  // the offset of IFD0
    }
    DirectoryParser parser(input, byteOrder, tiffStart, nodes);
    std::int64_t end = input.position();
    std::string failure;
    const bool ok = parser.parseMainChain(input.position(), parent, failure, end);
    parser.finish();
    if (!ok) {
        return Fault(Status::Rejected, std::move(failure));
    }
    input.seekTo(end);
    return Fault::none();
}

bool addThumbnailEntries(const ByteCursor& input, Ifd& directory, std::int64_t position,
                         std::int64_t length) {
    ByteCursor thumbnail = input.at(position);
    const std::span<const std::uint8_t> bytes = thumbnail.readBytes(length);
    if (thumbnail.failed()) {
        return false;
    }
    auto location = std::make_unique<IfdEntry>(kTagJpegInterchangeFormat, kTypeLong);
    location->appendData(bytes.data(), bytes.size());
    directory.addChild(std::move(location));
    directory.addChild(std::make_unique<IfdEntry>(kTagJpegInterchangeFormatLength, kTypeLong));
    return true;
}

}  // namespace jpegnorm
