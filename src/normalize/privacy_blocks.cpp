#include "normalize/privacy_blocks.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "exif/directory_layout.h"
#include "exif/exif_segment.h"
#include "exif/ifd.h"
#include "io/byte_cursor.h"
#include "io/output_stream.h"
#include "jpeg/markers.h"
#include "normalize/chosen_kinds.h"
#include "normalize/container_items.h"
#include "normalize/drop_report.h"
#include "normalize/iptc_edit.h"
#include "normalize/md5.h"
#include "normalize/mpf.h"
#include "normalize/normalize.h"
#include "normalize/picture_segments.h"
#include "normalize/xmp_edit.h"

namespace jpegnorm {

namespace {

constexpr std::string_view kXmpIdentifier{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kExtensionIdentifier{"http://ns.adobe.com/xmp/extension/\0", 35};
constexpr std::string_view kExifIdentifier{"Exif\0\0", 6};
// XMP Specification Part 3, 1.1.3.1: GUID, full length, portion offset.
constexpr std::size_t kGuidSize = 32;
constexpr std::size_t kPortionAt = kExtensionIdentifier.size() + kGuidSize + 8;
// T.81 B.1.1.4: a segment's body is at most 65533 bytes.
constexpr std::size_t kMaxBody = 65533;
constexpr std::size_t kMaxPortion = kMaxBody - kPortionAt;
// Google's container item: its Item:Length locates an image behind the
// primary one by its size.
constexpr std::string_view kContainerItemNamespace{"http://ns.google.com/photos/1.0/container/item/"};

std::string_view bodyOf(const Node& node) {
    return {reinterpret_cast<const char*>(node.data()), node.size()};
}

std::string_view firstKind(const PrivacyChoice& choice) {
    return kindName(choice, DatumKinds{choice.gps, choice.serial, choice.owner, false, false});
}

std::string cannotRemove(const PrivacyChoice& choice, const std::string& block) {
    return "cannot remove " + std::string(firstKind(choice)) + " from " + block;
}

// The kind a refusal names when the rules of `options` meet a block they
// cannot edit.
std::string cannotRemove(const Options& options, const std::string& block) {
    const PrivacyChoice privacy = privacyChoiceOf(options);
    if (!privacy.any() && dropsMakerNote(options)) {
        return "cannot remove makernote from " + block;
    }
    return cannotRemove(privacy, block);
}

std::unique_ptr<Node> segmentOf(std::uint16_t code, std::string_view body) {
    auto node = std::make_unique<Node>(code);
    node->hasLengthField = true;
    node->appendData(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    return node;
}

void replaceChild(Node& root, const Node& old, std::unique_ptr<Node> replacement) {
    for (std::unique_ptr<Node>& child : root.children()) {
        if (child.get() == &old) {
            replacement->setParent(&root);
            child = std::move(replacement);
            return;
        }
    }
}

std::uint32_t readU32Be(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    }
    return value;
}

void appendU32Be(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>(value >> shift);
    }
}

void tellXmp(DropRecorder& drops, std::size_t image, std::string_view block,
             const std::vector<XmpRemoval>& removed) {
    for (const XmpRemoval& r : removed) {
        drops.blockPart(image, block, r.property, r.bytes);
    }
}

// The extended packets of the kept extension segments, each edited and cut
// into portions again under the GUID of what it now holds; the packets that
// name them take the new GUID.
std::string editExtendedXmp(Node& root, const PrivacyChoice& choice, DropRecorder& drops) {
    std::map<std::string, std::vector<Node*>> portions;
    for (const std::unique_ptr<Node>& child : root.children()) {
        if (child && isXmpExtensionSegment(*child)) {
            portions[std::string(bodyOf(*child).substr(kExtensionIdentifier.size(), kGuidSize))]
                .push_back(child.get());
        }
    }
    for (auto& [guid, nodes] : portions) {
        std::stable_sort(nodes.begin(), nodes.end(), [](const Node* a, const Node* b) {
            return readU32Be(bodyOf(*a), kPortionAt - 4) < readU32Be(bodyOf(*b), kPortionAt - 4);
        });
        std::string full;
        for (const Node* node : nodes) {
            if (readU32Be(bodyOf(*node), kPortionAt - 4) != full.size()) {
                return cannotRemove(choice, "extended XMP");  // a portion is missing
            }
            full += bodyOf(*node).substr(kPortionAt);
        }
        const XmpEdit edit = removeXmpProperties(full, choice);
        if (!edit.readable) {
            return cannotRemove(choice, "extended XMP");
        }
        if (edit.removed.empty()) {
            continue;
        }
        tellXmp(drops, 0, "extended XMP", edit.removed);
        const std::string newGuid = md5Hex(edit.packet);
        // The portions go where the first ones stood; those left over go.
        std::size_t at = 0;
        for (Node* node : nodes) {
            if (at >= edit.packet.size() && at != 0) {
                std::erase_if(root.children(), [node](const auto& c) { return c.get() == node; });
                continue;
            }
            const std::size_t size = std::min(kMaxPortion, edit.packet.size() - at);
            std::string body(kExtensionIdentifier);
            body += newGuid;
            appendU32Be(body, static_cast<std::uint32_t>(edit.packet.size()));
            appendU32Be(body, static_cast<std::uint32_t>(at));
            body += edit.packet.substr(at, size);
            at += size;
            replaceChild(root, *node, segmentOf(kMarkerApp1, body));
        }
        if (at < edit.packet.size()) {
            return cannotRemove(choice, "extended XMP");  // cannot happen: it only shrinks
        }
        // xmpNote:HasExtendedXMP names the GUID in the main packet; the
        // digits have the same length, so nothing else moves.
        for (std::unique_ptr<Node>& child : root.children()) {
            if (child && isXmpPacketSegment(*child) && extendedXmpGuid(*child) == guid) {
                std::string body(bodyOf(*child));
                const std::size_t found = body.find(guid, kXmpIdentifier.size());
                body.replace(found, kGuidSize, newGuid);
                replaceChild(root, *child, segmentOf(kMarkerApp1, body));
            }
        }
    }
    return {};
}

}  // namespace

std::string removeFromKeptBlocks(Node& root, const Options& options, DropRecorder& drops) {
    const PrivacyChoice choice = privacyChoiceOf(options);
    if (!choice.any()) {
        return {};
    }
    for (const std::unique_ptr<Node>& child : root.children()) {
        // Exif data whose directories cannot be read stays as its bytes.
        if (child && dynamic_cast<UnparsedExifSegment*>(child.get()) != nullptr) {
            return cannotRemove(choice, "Exif");
        }
    }
    if (std::string failure = editExtendedXmp(root, choice, drops); !failure.empty()) {
        return failure;
    }
    // Taken after the extended packets, whose edit replaces the packets
    // that name them.
    std::vector<Node*> packets, iptc;
    for (const std::unique_ptr<Node>& child : root.children()) {
        if (child && isXmpPacketSegment(*child)) {
            packets.push_back(child.get());
        } else if (child && child->code == kMarkerApp13) {
            iptc.push_back(child.get());
        }
    }
    for (Node* packet : packets) {
        const XmpEdit edit = removeXmpProperties(bodyOf(*packet).substr(kXmpIdentifier.size()), choice);
        if (!edit.readable) {
            return cannotRemove(choice, "XMP");
        }
        if (!edit.removed.empty()) {
            tellXmp(drops, 0, "XMP", edit.removed);
            replaceChild(root, *packet,
                         segmentOf(kMarkerApp1, std::string(kXmpIdentifier) + edit.packet));
        }
    }
    for (Node* segment : iptc) {
        const IptcEdit edit = removeIptcRecords(bodyOf(*segment), choice);
        if (!edit.readable) {
            return cannotRemove(choice, "IPTC");
        }
        if (!edit.removed.empty()) {
            for (const IptcRemoval& r : edit.removed) {
                drops.blockPart(0, "IPTC", r.what, r.bytes);
            }
            replaceChild(root, *segment, segmentOf(kMarkerApp13, edit.body));
        }
    }
    return {};
}

namespace {

// One further image's marker segments up to its first SOS with its
// metadata edited (`bytes`), where the rest of it starts, and whether
// anything changed; or the failure line.
struct EditedImage {
    std::string bytes;
    std::size_t restAt = 0;
    bool changed = false;
    std::string failure;
};

// Applies the rules of `options` to the Exif data of a further image, as
// normalising applies them to the primary image's; the segment is otherwise
// kept as it is (no IFD1 or thumbnail goes).
std::string editExif(std::string_view segment, const Options& options, DropRecorder& drops,
                     std::size_t image, std::string& out) {
    ByteCursor input(reinterpret_cast<const std::uint8_t*>(segment.data()) + 2, segment.size() - 2);
    std::unique_ptr<ExifSegment> exif = parseExif(input);
    const std::string block = "Exif of image " + std::to_string(image);
    if (!exif || exif->childCount() == 0) {
        return cannotRemove(options, block);
    }
    auto* ifd0 = dynamic_cast<Ifd*>(exif->childAt(0));
    if (ifd0 == nullptr) {
        return cannotRemove(options, block);
    }
    drops.setExifPlace(image, "Exif");
    if (dropsGps(options)) {
        dropGpsDirectory(*ifd0, &drops);
    }
    if (dropsMakerNote(options)) {
        dropMakerNote(*ifd0, &drops);
    }
    if (dropsSerialNumbers(options)) {
        dropSerialNumbers(*ifd0, &drops);
    }
    dropPrivateEntries(*ifd0, privacyChoiceOf(options), &drops);
    drops.setExifPlace(0, {});
    settleMakerNotes(*exif);
    OutputStream stream;
    if (!stream.openMemory(segment.size()) || !exif->write(stream) || !stream.close()) {
        return cannotRemove(options, block);
    }
    const std::vector<std::uint8_t> written = stream.takeMemory();
    out.append(reinterpret_cast<const char*>(written.data()), written.size());
    return {};
}

// Walks the marker segments of a further image (T.81 B.1.1.4) up to its
// first SOS, editing its Exif data and XMP packets; the rest is copied.
EditedImage editImage(std::string_view bytes, const Options& options, DropRecorder& drops,
                      std::size_t image) {
    EditedImage edited;
    const PrivacyChoice privacy = privacyChoiceOf(options);
    const std::string name = "image " + std::to_string(image);
    if (bytes.size() < 2 || static_cast<std::uint8_t>(bytes[0]) != 0xFF ||
        static_cast<std::uint8_t>(bytes[1]) != (kMarkerSoi & 0xFF)) {
        edited.failure = cannotRemove(options, name);
        return edited;
    }
    edited.bytes.append(bytes.substr(0, 2));
    ByteCursor input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    input.seekTo(2);
    std::size_t at = 2;
    while (true) {
        // T.81 B.1.1.2: fill bytes (0xFF) may precede any marker.
        while (input.remaining() >= 2 && input.rest()[0] == kMarkerPrefix &&
               input.rest()[1] == kMarkerPrefix) {
            edited.bytes += bytes[at++];
            input.skip(1);
        }
        // The marker and, but for SOS, the segment's length field (T.81 B.1.1.4).
        const std::uint8_t prefix = input.readU8();
        const std::uint16_t code = markerCode(input.readU8());
        const std::size_t length = input.readU16BE();
        if (input.failed() || prefix != kMarkerPrefix) {
            edited.failure = cannotRemove(options, name);
            return edited;
        }
        if (code == kMarkerSos) {
            break;
        }
        if (length < 2 || !input.has(static_cast<std::int64_t>(length) - 2)) {
            edited.failure = cannotRemove(options, name);
            return edited;
        }
        input.skip(static_cast<std::int64_t>(length) - 2);
        const std::string_view segment = bytes.substr(at, 2 + length);
        const std::string_view body = segment.substr(4);
        if (code == kMarkerApp1 && body.starts_with(kExifIdentifier)) {
            edited.failure = editExif(segment, options, drops, image, edited.bytes);
            if (!edited.failure.empty()) {
                return edited;
            }
        } else if (!privacy.any()) {
            edited.bytes.append(segment);
        } else if (code == kMarkerApp1 && body.starts_with(kXmpIdentifier)) {
            // Blanked, not cut: the packet keeps its length, so that what
            // locates this image by its size (a container's Item:Length)
            // stays right.
            const XmpEdit edit =
                removeXmpProperties(body.substr(kXmpIdentifier.size()), privacy, true);
            if (!edit.readable) {
                edited.failure = cannotRemove(options, "XMP of " + name);
                return edited;
            }
            tellXmp(drops, image, "XMP", edit.removed);
            edited.bytes.append(segment.substr(0, 4)).append(kXmpIdentifier).append(edit.packet);
        } else if (code == kMarkerCom && (privacy.owner || privacy.all)) {
            drops.blockPart(image, "COM", "COM", segment.size());  // told as chosen
        } else if (code == kMarkerApp13) {
            const IptcEdit edit = removeIptcRecords(body, privacy);
            if (!edit.readable || edit.body.size() > kMaxBody) {
                edited.failure = cannotRemove(options, "IPTC of " + name);
                return edited;
            }
            for (const IptcRemoval& r : edit.removed) {
                drops.blockPart(image, "IPTC", r.what, r.bytes);
            }
            const std::size_t newLength = edit.body.size() + 2;
            edited.bytes.append(segment.substr(0, 2));
            edited.bytes += static_cast<char>(newLength >> 8);
            edited.bytes += static_cast<char>(newLength & 0xFF);
            edited.bytes += edit.body;
        } else if (code == kMarkerApp1 && body.starts_with(kExtensionIdentifier)) {
            edited.failure = cannotRemove(options, "extended XMP of " + name);
            return edited;
        } else {
            edited.bytes.append(segment);
        }
        at += 2 + length;
    }
    edited.restAt = at;  // at the SOS marker
    edited.changed = edited.bytes != bytes.substr(0, at);
    return edited;
}

// A further image whose length changed: where it lay behind the primary
// image's EOI, and its size before and after.
struct Resized {
    std::uint64_t at = 0;
    std::uint64_t before = 0;
    std::uint64_t after = 0;
};

// Rewrites the Item:Length of the container items that are the resized
// images (by where they lay and their size), so that the directory locates
// every item again; `growth` takes how many bytes the packet that holds the
// directory grew (its padding takes what it can). The line that refuses the
// file when an image that changed is not an item the directory locates
// exactly, while the directory locates something behind it.
std::string relengthContainerItems(Node& root, const Options& options,
                                   const std::vector<Resized>& resized, std::int64_t& growth) {
    growth = 0;
    const std::string refusal = cannotRemove(options, "a further image located by its length");
    Node* holder = nullptr;
    for (const std::unique_ptr<Node>& child : root.children()) {
        if (!child || bodyOf(*child).find(kContainerItemNamespace) == std::string_view::npos) {
            continue;
        }
        // A directory in extended XMP, or two of them, is not edited.
        if (isXmpExtensionSegment(*child) || (isXmpPacketSegment(*child) && holder != nullptr)) {
            return refusal;
        }
        if (isXmpPacketSegment(*child)) {
            holder = child.get();
        }
    }
    if (holder == nullptr) {
        return {};
    }
    const std::string_view packet = bodyOf(*holder).substr(kXmpIdentifier.size());
    const ContainerDirectory directory = readContainerDirectory(packet);
    if (!directory.readable) {
        return refusal;
    }
    const std::vector<ContainerItem>& items = directory.items;
    // Where each item after the primary one starts behind its EOI; `end`
    // where the last one that can be placed ends.
    std::vector<std::optional<std::uint64_t>> starts(items.size());
    std::uint64_t end = items.empty() ? 0 : items.front().padding;
    bool placed = true;
    for (std::size_t k = 1; k < items.size() && placed; ++k) {
        constexpr std::uint64_t kLimit = std::uint64_t{1} << 62;
        if (!items[k].length || *items[k].length > kLimit || items[k].padding > kLimit ||
            end > kLimit) {
            placed = false;
            break;
        }
        starts[k] = end;
        end += *items[k].length + items[k].padding;
    }
    std::vector<std::optional<std::uint64_t>> lengths(items.size());
    for (const Resized& image : resized) {
        std::size_t k = 1;
        while (k < items.size() && !(starts[k] == image.at && items[k].length == image.before)) {
            ++k;
        }
        if (k < items.size()) {
            lengths[k] = image.after;
        } else if (!placed || image.at < end) {
            return refusal;
        }
    }
    const std::optional<std::string> edited = withItemLengths(packet, directory, lengths);
    if (!edited || kXmpIdentifier.size() + edited->size() > kMaxBody) {
        return refusal;
    }
    growth = static_cast<std::int64_t>(edited->size()) - static_cast<std::int64_t>(packet.size());
    if (*edited != packet) {
        replaceChild(root, *holder, segmentOf(kMarkerApp1, std::string(kXmpIdentifier) + *edited));
    }
    return {};
}

}  // namespace

std::string removeFromFurtherImages(Node& root, const Options& options, DropRecorder& drops) {
    const bool anyRule = privacyChoiceOf(options).any() || dropsGps(options) ||
                         dropsMakerNote(options) || dropsSerialNumbers(options);
    if (!anyRule) {
        return {};
    }
    Node::Children& children = root.children();
    const auto mpf = std::find_if(children.begin(), children.end(),
                                  [](const auto& child) { return child && isMpfSegment(*child); });
    if (mpf == children.end() || children.empty() || !children.back() ||
        children.back()->code != 0) {
        return {};
    }
    Node& segment = **mpf;
    Node& trailer = *children.back();
    const std::optional<std::int64_t> distance = bytesFromMpHeaderToTrailer(root, segment);
    std::optional<std::vector<MpImage>> images = mpImages(segment);
    if (!distance || !images) {
        return {};
    }
    const std::string_view bytes = bodyOf(trailer);
    // The images in the order they lie, by index into the MP Entries.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < images->size(); ++i) {
        const MpImage& image = (*images)[i];
        if (image.offset == 0) {
            continue;
        }
        const std::int64_t at = image.offset - *distance;
        // An entry that points outside the bytes behind EOI locates no image
        // this file holds; normalising keeps those bytes as they are.
        if (at < 0 || image.size < 0 ||
            static_cast<std::uint64_t>(at) + static_cast<std::uint64_t>(image.size) > bytes.size()) {
            continue;
        }
        order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return (*images)[a].offset < (*images)[b].offset;
    });
    // Edited first, copied only when something changed: the images are
    // most of the file, and most files have nothing in them to remove.
    std::vector<EditedImage> edited;
    edited.reserve(order.size());
    // Images that overlap are left as they are, before anything of them is
    // reported as gone.
    std::size_t previousEnd = 0;
    for (const std::size_t i : order) {
        const auto at = static_cast<std::size_t>((*images)[i].offset - *distance);
        if (at < previousEnd) {
            return {};
        }
        previousEnd = at + static_cast<std::size_t>((*images)[i].size);
    }
    bool changed = false;
    for (const std::size_t i : order) {
        const auto at = static_cast<std::size_t>((*images)[i].offset - *distance);
        const auto size = static_cast<std::size_t>((*images)[i].size);
        edited.push_back(editImage(bytes.substr(at, size), options, drops, i));
        if (!edited.back().failure.empty()) {
            return edited.back().failure;
        }
        changed = changed || edited.back().changed;
    }
    if (!changed) {
        return {};
    }
    std::string rebuilt;
    rebuilt.reserve(bytes.size());
    std::size_t copied = 0;
    bool lengthChanged = false;
    std::vector<MpImage> moved = *images;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        const auto at = static_cast<std::size_t>((*images)[i].offset - *distance);
        const auto size = static_cast<std::size_t>((*images)[i].size);
        rebuilt.append(bytes.substr(copied, at - copied));
        const EditedImage& image = edited[k];
        moved[i].offset = *distance + static_cast<std::int64_t>(rebuilt.size());
        rebuilt += image.bytes;
        rebuilt.append(bytes.substr(at + image.restAt, size - image.restAt));
        moved[i].size = *distance + static_cast<std::int64_t>(rebuilt.size()) - moved[i].offset;
        lengthChanged = lengthChanged || static_cast<std::size_t>(moved[i].size) != size;
        copied = at + size;
    }
    rebuilt.append(bytes.substr(copied));
    if (lengthChanged) {
        std::vector<Resized> resized;
        for (const std::size_t i : order) {
            if (moved[i].size != (*images)[i].size) {
                resized.push_back({static_cast<std::uint64_t>((*images)[i].offset - *distance),
                                   static_cast<std::uint64_t>((*images)[i].size),
                                   static_cast<std::uint64_t>(moved[i].size)});
            }
        }
        std::int64_t growth = 0;
        if (std::string failure = relengthContainerItems(root, options, resized, growth);
            !failure.empty()) {
            return failure;
        }
        // A directory whose digits changed in number and that had no padding
        // to take it made the primary image longer or shorter: every
        // further image moves with its EOI.
        if (growth != 0) {
            const std::optional<std::int64_t> now = bytesFromMpHeaderToTrailer(root, segment);
            const std::optional<std::int64_t> primary = primaryImageSize(root);
            if (!now || !primary) {
                return cannotRemove(options, "the MPF index");
            }
            for (MpImage& image : moved) {
                if (image.offset != 0) {
                    image.offset += *now - *distance;
                } else if (image.size != 0) {
                    image.size = *primary;
                }
            }
        }
    }
    if (!setMpImages(root, segment, moved)) {
        return cannotRemove(options, "the MPF index");
    }
    auto replacement = std::make_unique<Node>();
    replacement->appendData(reinterpret_cast<const std::uint8_t*>(rebuilt.data()), rebuilt.size());
    replacement->setParent(&root);
    root.children().back() = std::move(replacement);
    return {};
}

}  // namespace jpegnorm
