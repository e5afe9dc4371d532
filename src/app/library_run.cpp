#include "app/library_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/pipeline.h"
#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "io/input_buffer.h"
#include "io/output_stream.h"
#include "jpeg/markers.h"
#include "normalize/normalize.h"

namespace jpegnorm {

namespace {

// Report names of what normalising may leave out.
constexpr const char* kKindIfd1 = "IFD1";    // every directory behind IFD0 in the main chain
constexpr const char* kKindGps = "GPS";      // the GPS IFD with its pointer
constexpr const char* kKindBytes = "bytes";  // bytes outside any segment before the frame

// The name of a top-level node for a report: the marker's name as T.81 table
// B.1 gives it, "APPn" for application segments.
std::string kindOf(const Node& node) {
    if (node.code == 0) {
        return kKindBytes;
    }
    if (node.code >= kMarkerApp0 && node.code <= kMarkerApp15) {
        return "APP" + std::to_string(node.code - kMarkerApp0);
    }
    if (node.code == kMarkerCom) {
        return "COM";
    }
    char name[8];
    std::snprintf(name, sizeof name, "0xFF%02X", node.code & 0xFFu);
    return name;
}

// Bytes the node takes in the stream: the marker, then what its length field
// counts (or its raw bytes).
std::size_t streamBytes(Node& node) {
    const std::int64_t length = node.length();
    return static_cast<std::size_t>(std::max<std::int64_t>(length, 0)) + (node.code != 0 ? 2 : 0);
}

// Tables are merged, not dropped: a count that goes down loses nothing.
bool isMergedTable(std::uint16_t code) {
    return code == kMarkerDqt || code == kMarkerDht;
}

struct Tally {
    std::vector<Dropped> kinds;  // in the order first met

    void add(const std::string& kind, std::size_t bytes) {
        auto it = std::find_if(kinds.begin(), kinds.end(),
                               [&](const Dropped& d) { return d.kind == kind; });
        if (it == kinds.end()) {
            kinds.push_back({kind, 0, 0});
            it = kinds.end() - 1;
        }
        ++it->count;
        it->bytes += bytes;
    }
    const Dropped* find(const std::string& kind) const {
        auto it = std::find_if(kinds.begin(), kinds.end(),
                               [&](const Dropped& d) { return d.kind == kind; });
        return it == kinds.end() ? nullptr : &*it;
    }
};

ExifSegment* firstExifSegment(Node& root) {
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        if (auto* exif = dynamic_cast<ExifSegment*>(root.childAt(i))) {
            return exif;
        }
        if (root.childAt(i)->code == kMarkerApp1) {
            return nullptr;  // the first APP1 is not Exif data
        }
    }
    return nullptr;
}

std::vector<Ifd*> mainChain(ExifSegment& exif) {
    std::vector<Ifd*> chain;
    for (std::size_t i = 0; i < exif.childCount(); ++i) {
        if (auto* ifd = dynamic_cast<Ifd*>(exif.childAt(i))) {
            chain.push_back(ifd);
        }
    }
    return chain;
}

IfdEntry* gpsPointer(Ifd& ifd0) {
    for (std::size_t i = 0; i < ifd0.childCount(); ++i) {
        auto* entry = dynamic_cast<IfdEntry*>(ifd0.childAt(i));
        if (entry != nullptr && entry->tag == kTagGpsIfdPointer) {
            return entry;
        }
    }
    return nullptr;
}

// Everything that can be dropped, counted in the tree: segments by kind, the
// directories behind IFD0, the thumbnail bytes they carry, the GPS IFD.
Tally inventory(Node& root, std::size_t* thumbnailBytes) {
    Tally tally;
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        Node& child = *root.childAt(i);
        if (!isMergedTable(child.code)) {
            tally.add(kindOf(child), streamBytes(child));
        }
    }
    ExifSegment* exif = firstExifSegment(root);
    if (exif == nullptr) {
        return tally;
    }
    const std::vector<Ifd*> chain = mainChain(*exif);
    for (std::size_t i = 1; i < chain.size(); ++i) {
        tally.add(kKindIfd1, static_cast<std::size_t>(chain[i]->length()));
        for (std::size_t e = 0; thumbnailBytes != nullptr && e < chain[i]->childCount(); ++e) {
            auto* entry = dynamic_cast<IfdEntry*>(chain[i]->childAt(e));
            if (entry != nullptr && entry->tag == kTagJpegInterchangeFormat) {
                *thumbnailBytes += entry->size();
            }
        }
    }
    if (!chain.empty()) {
        if (IfdEntry* gps = gpsPointer(*chain[0])) {
            tally.add(kKindGps, static_cast<std::size_t>(gps->length()));
        }
    }
    return tally;
}

// What `before` has more of than `after`, in `before`'s order.
std::vector<Dropped> difference(const Tally& before, const Tally& after) {
    std::vector<Dropped> dropped;
    for (const Dropped& kind : before.kinds) {
        const Dropped* left = after.find(kind.kind);
        const std::size_t count = left != nullptr ? left->count : 0;
        if (count < kind.count) {
            const std::size_t bytes = left != nullptr ? left->bytes : 0;
            dropped.push_back(
                {kind.kind, kind.count - count, kind.bytes > bytes ? kind.bytes - bytes : 0});
        }
    }
    return dropped;
}

Message::Kind kindOf(Severity severity) {
    switch (severity) {
        case Severity::Error:
            return Message::Kind::Error;
        case Severity::Warning:
            return Message::Kind::Warning;
        case Severity::Info:
            break;
    }
    return Message::Kind::Info;
}

}  // namespace

std::unique_ptr<Node> normalizedTree(InputBuffer& input, const Options& options,
                                     std::vector<Dropped>& dropped, std::size_t& thumbnailBytes) {
    std::unique_ptr<Node> root = parseInput(input);
    if (!root) {
        return nullptr;
    }
    std::size_t thumbnail = 0;
    const Tally before = inventory(*root, &thumbnail);
    NormalizeOptions normalizeOptions;
    normalizeOptions.dropGps = options.dropGps;
    normalize(*root, normalizeOptions);
    root->assignDepths();
    const Tally after = inventory(*root, nullptr);
    dropped = difference(before, after);
    const bool thumbnailDropped = std::any_of(dropped.begin(), dropped.end(),
                                              [](const Dropped& d) { return d.kind == kKindIfd1; });
    thumbnailBytes = thumbnailDropped ? thumbnail : 0;
    return root;
}

bool writeTreeToMemory(Node& root, std::vector<std::uint8_t>& out) {
    OutputStream stream;
    stream.openMemory();
    const bool written = root.write(stream);
    const bool closed = stream.close();
    out = stream.takeMemory();
    return written && closed;
}

bool sameBytes(const InputBuffer& input, const std::vector<std::uint8_t>& normalized) {
    return input.bufferSize >= 0 &&
           static_cast<std::size_t>(input.bufferSize) == normalized.size() &&
           (normalized.empty() ||
            std::memcmp(input.buffer, normalized.data(), normalized.size()) == 0);
}

std::vector<Message> toMessages(std::vector<Diagnostic> lines) {
    std::vector<Message> messages;
    messages.reserve(lines.size());
    for (Diagnostic& line : lines) {
        messages.push_back({kindOf(line.severity), std::move(line.text)});
    }
    return messages;
}

}  // namespace jpegnorm
