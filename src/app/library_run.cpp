#include "app/library_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/pipeline.h"
#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "io/input_buffer.h"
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

// Something normalising may leave out: a top-level node, a directory behind
// IFD0, the GPS pointer. Nodes are told apart by address and code, so that a
// node made by normalising where a dropped one lay is not taken for it.
struct Candidate {
    std::uintptr_t address;  // an address only: a dropped node is gone
    std::uint16_t code;
    std::string kind;  // with `described`
    std::size_t bytes;
};

std::uintptr_t addressOf(const Node& node) {
    return reinterpret_cast<std::uintptr_t>(&node);
}

// `described`: with kinds and sizes, which the nodes are no longer there to
// give once normalising has dropped them.
std::vector<Candidate> candidates(Node& root, bool described) {
    std::vector<Candidate> found;
    ExifSegment* exif = firstExifSegment(root);
    for (std::size_t i = 0; i < root.childCount(); ++i) {
        Node& child = *root.childAt(i);
        if (isMergedTable(child.code)) {
            continue;
        }
        // The Exif segment that stays is the costly one to measure, and its
        // size is not reported.
        const bool kept = &child == exif;
        found.push_back({addressOf(child), child.code, described ? kindOf(child) : std::string(),
                         described && !kept ? streamBytes(child) : 0});
    }
    if (exif == nullptr) {
        return found;
    }
    const std::vector<Ifd*> chain = mainChain(*exif);
    for (std::size_t i = 1; i < chain.size(); ++i) {
        found.push_back({addressOf(*chain[i]), chain[i]->code, kKindIfd1,
                         described ? static_cast<std::size_t>(chain[i]->length()) : 0});
    }
    if (!chain.empty()) {
        if (IfdEntry* gps = gpsPointer(*chain[0])) {
            found.push_back({addressOf(*gps), gps->code, kKindGps,
                             described ? static_cast<std::size_t>(gps->length()) : 0});
        }
    }
    return found;
}

std::size_t thumbnailBytesOf(Node& root) {
    std::size_t bytes = 0;
    if (ExifSegment* exif = firstExifSegment(root)) {
        const std::vector<Ifd*> chain = mainChain(*exif);
        for (std::size_t i = 1; i < chain.size(); ++i) {
            for (std::size_t e = 0; e < chain[i]->childCount(); ++e) {
                auto* entry = dynamic_cast<IfdEntry*>(chain[i]->childAt(e));
                if (entry != nullptr && entry->tag == kTagJpegInterchangeFormat) {
                    bytes += entry->size();
                }
            }
        }
    }
    return bytes;
}

// The candidates of `before` that `after` no longer has, by kind in the order
// first met.
std::vector<Dropped> droppedBetween(const std::vector<Candidate>& before,
                                    const std::vector<Candidate>& after) {
    std::vector<Dropped> kinds;
    for (const Candidate& c : before) {
        const bool stays = std::any_of(after.begin(), after.end(), [&](const Candidate& a) {
            return a.address == c.address && a.code == c.code;
        });
        if (stays) {
            continue;
        }
        const std::string& kind = c.kind;
        auto it = std::find_if(kinds.begin(), kinds.end(),
                               [&](const Dropped& d) { return d.kind == kind; });
        if (it == kinds.end()) {
            kinds.push_back({kind, 0, 0});
            it = kinds.end() - 1;
        }
        ++it->count;
        it->bytes += c.bytes;
    }
    return kinds;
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
    const std::vector<Candidate> before = candidates(*root, true);
    const std::size_t thumbnail = thumbnailBytesOf(*root);
    NormalizeOptions normalizeOptions;
    normalizeOptions.dropGps = options.dropGps;
    normalize(*root, normalizeOptions);
    root->assignDepths();
    // Nothing is read from the nodes of `before` from here on: the dropped
    // ones are gone.
    dropped = droppedBetween(before, candidates(*root, false));
    const bool thumbnailDropped = std::any_of(dropped.begin(), dropped.end(),
                                              [](const Dropped& d) { return d.kind == kKindIfd1; });
    thumbnailBytes = thumbnailDropped ? thumbnail : 0;
    return root;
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
