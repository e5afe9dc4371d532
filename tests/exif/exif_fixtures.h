#pragma once

// Helpers of the EXIF tests: a text form of an EXIF subtree, to compare trees
// field by field, and the bytes a node writes inside a TIFF structure.

#include <unistd.h>

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "io/output_stream.h"
#include "test_support.h"

namespace jpegnorm {

// "type:fields" of element `index`; floating types by their bit patterns, so
// that every bit must survive.
inline std::string describeValue(const IfdValues& values, std::size_t index) {
    char text[64];
    switch (values.type()) {
        case kTypeByte:
        case kTypeAscii:
        case kTypeShort:
        case kTypeLong:
        case kTypeUndefined:
            std::snprintf(text, sizeof text, "%" PRIu64, values.bitsAt(index));
            break;
        case kTypeRational:
            std::snprintf(text, sizeof text, "%" PRIu32 "/%" PRIu32,
                          values.fractionAt(index).numerator,
                          values.fractionAt(index).denominator);
            break;
        case kTypeSByte:
            std::snprintf(text, sizeof text, "%d",
                          static_cast<std::int8_t>(values.bitsAt(index)));
            break;
        case kTypeSShort:
            std::snprintf(text, sizeof text, "%d",
                          static_cast<std::int16_t>(values.bitsAt(index)));
            break;
        case kTypeSLong:
            std::snprintf(text, sizeof text, "%" PRId32,
                          static_cast<std::int32_t>(values.bitsAt(index)));
            break;
        case kTypeSRational:
            std::snprintf(text, sizeof text, "%" PRId32 "/%" PRId32,
                          static_cast<std::int32_t>(values.fractionAt(index).numerator),
                          static_cast<std::int32_t>(values.fractionAt(index).denominator));
            break;
        case kTypeFloat:
            std::snprintf(text, sizeof text, "%08" PRIx64, values.bitsAt(index));
            break;
        case kTypeDouble:
            std::snprintf(text, sizeof text, "%016" PRIx64, values.bitsAt(index));
            break;
        default:
            std::snprintf(text, sizeof text, "?");
            break;
    }
    return std::to_string(values.type()) + ":" + text;
}

inline std::string hexOf(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// One line per directory, entry and gap node, indented by nesting: every
// field the parse fills (segment header fields, tags, types, values, data).
inline std::string describeExif(Node& node, int indent = 0) {
    std::string text(static_cast<std::size_t>(indent) * 2, ' ');
    if (auto* segment = dynamic_cast<ExifSegment*>(&node)) {
        text += "exif order=" + std::to_string(segment->byteOrder) +
                " mark=" + std::to_string(segment->tagMark) +
                " id=" + hexOf(segment->exifHeader.data(), segment->exifHeader.size());
    } else if (dynamic_cast<Ifd*>(&node) != nullptr) {
        text += "ifd";
    } else if (auto* entry = dynamic_cast<IfdEntry*>(&node)) {
        char head[32];
        std::snprintf(head, sizeof head, "%04x type=%u", entry->tag, entry->type);
        text += head;
        if (!entry->values.empty()) {
            text += " values=";
            for (std::size_t i = 0; i < entry->values.size(); ++i) {
                text += (i == 0 ? "" : ",") + describeValue(entry->values, i);
            }
        }
        if (entry->size() > 0) {
            text += " data=" + hexOf(entry->data(), entry->size());
        }
    } else {
        text += "raw " + hexOf(node.data(), node.size());
    }
    text += "\n";
    for (auto& child : node.children()) {
        text += describeExif(*child, indent + 1);
    }
    return text;
}

// What `node.writeOrdered` emits from offset 0 of a fresh file, and where the
// stream stood afterwards; `node` is a node or an entry's values.
struct OrderedOutput {
    Bytes bytes;
    std::int64_t end = -1;
};

template <typename Writable>
OrderedOutput writeOrderedBytes(Writable& node, std::uint8_t byteOrder) {
    OrderedOutput result;
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        return result;
    }
    const int copy = ::dup(::fileno(file));
    {
        OutputStream stream;
        stream.adopt(file);
        node.writeOrdered(stream, byteOrder);
        result.end = stream.tell();
        stream.close();
    }
    std::FILE* reread = ::fdopen(copy, "rb");
    std::rewind(reread);
    int c;
    while ((c = std::fgetc(reread)) != EOF) {
        result.bytes.push_back(static_cast<std::uint8_t>(c));
    }
    std::fclose(reread);
    return result;
}

}  // namespace jpegnorm
