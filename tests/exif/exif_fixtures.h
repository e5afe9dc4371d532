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

// "type:fields" of one element; floating types by their bit patterns, so that
// every bit must survive.
inline std::string describeValue(const IfdValue& value) {
    char text[64];
    if (auto* v = dynamic_cast<const ByteValue*>(&value)) {
        std::snprintf(text, sizeof text, "%u", v->value);
    } else if (auto* v = dynamic_cast<const AsciiValue*>(&value)) {
        std::snprintf(text, sizeof text, "%u", v->value);
    } else if (auto* v = dynamic_cast<const ShortValue*>(&value)) {
        std::snprintf(text, sizeof text, "%u", v->value);
    } else if (auto* v = dynamic_cast<const LongValue*>(&value)) {
        std::snprintf(text, sizeof text, "%" PRIu32, v->value);
    } else if (auto* v = dynamic_cast<const RationalValue*>(&value)) {
        std::snprintf(text, sizeof text, "%" PRIu32 "/%" PRIu32, v->numerator, v->denominator);
    } else if (auto* v = dynamic_cast<const SByteValue*>(&value)) {
        std::snprintf(text, sizeof text, "%d", v->value);
    } else if (auto* v = dynamic_cast<const UndefinedValue*>(&value)) {
        std::snprintf(text, sizeof text, "%u", v->value);
    } else if (auto* v = dynamic_cast<const SShortValue*>(&value)) {
        std::snprintf(text, sizeof text, "%d", v->value);
    } else if (auto* v = dynamic_cast<const SLongValue*>(&value)) {
        std::snprintf(text, sizeof text, "%" PRId32, v->value);
    } else if (auto* v = dynamic_cast<const SRationalValue*>(&value)) {
        std::snprintf(text, sizeof text, "%" PRId32 "/%" PRId32, v->numerator, v->denominator);
    } else if (auto* v = dynamic_cast<const FloatValue*>(&value)) {
        std::snprintf(text, sizeof text, "%08" PRIx32, std::bit_cast<std::uint32_t>(v->value));
    } else if (auto* v = dynamic_cast<const DoubleValue*>(&value)) {
        std::snprintf(text, sizeof text, "%016" PRIx64, std::bit_cast<std::uint64_t>(v->value));
    } else {
        std::snprintf(text, sizeof text, "?");
    }
    return std::to_string(value.type()) + ":" + text;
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
                text += (i == 0 ? "" : ",") + describeValue(*entry->values[i]);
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
// stream stood afterwards.
struct OrderedOutput {
    Bytes bytes;
    std::int64_t end = -1;
};

inline OrderedOutput writeOrderedBytes(Node& node, std::uint8_t byteOrder) {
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
