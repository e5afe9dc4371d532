/*
 * Finds the byte ranges of the Item:Length digits in an XMP packet and rewrites them in place,
 * leaving the other markup as it was. Expat checks the XML and resolves namespaces, while the
 * values are taken from the raw packet bytes at the offsets Expat reports, because a later edit
 * needs positions and not decoded text. The handlers share a stack of open elements, the directory
 * being filled and a flag that marks it unreadable. withItemLengths relies on those offsets, so it
 * must get the same packet the directory was read from.
 */
#include "normalize/container_items.h"

#include <expat.h>

#include <algorithm>
#include <memory>

#include "normalize/xmp_tags.h"

namespace jpegnorm {

namespace {

constexpr std::string_view kContainer = "http://ns.google.com/photos/1.0/container/";
constexpr std::string_view kItem = "http://ns.google.com/photos/1.0/container/item/";
constexpr std::string_view kPacketTarget = "xpacket";
// Expat puts this between namespace URI and local name. U+001F is not a legal XML 1.0 character,
// so it cannot occur inside either part.
constexpr char kNamespaceSeparator = '\x1F';

std::pair<std::string_view, std::string_view> splitName(const XML_Char* name) {
    const std::string_view full(name);
    const std::size_t separator = full.find(kNamespaceSeparator);
    if (separator == std::string_view::npos) {
        return {{}, full};
    }
    return {full.substr(0, separator), full.substr(separator + 1)};
}

// A decimal number of at most 19 digits (any 64-bit size), nothing else.
std::optional<std::uint64_t> decimal(std::string_view digits) {
    // Nineteen nines stay below 2^64, so the loop below cannot overflow; a number of 20 digits is
    // refused even where it would fit. Leading zeros count as digits.
    if (digits.empty() || digits.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Collects the container items in document order: Item:Length and
// Item:Padding as attributes of Container:Item or as its child elements.
class DirectoryWalk {
  public:
    explicit DirectoryWalk(std::string_view packet) : packet_(packet) {}

    ContainerDirectory run() {
        // The encoding is forced to UTF-8, whatever the packet declares, so that Expat's byte
        // offsets are offsets into the packet.
        std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
            XML_ParserCreateNS("UTF-8", kNamespaceSeparator), XML_ParserFree);
        if (!parser) {
            directory_.readable = false;
            return directory_;
        }
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &DirectoryWalk::onStart, &DirectoryWalk::onEnd);
        XML_SetProcessingInstructionHandler(parser_, &DirectoryWalk::onInstruction);
        std::string_view text = packet_;
        // Expat would reject NUL bytes behind the root element. Cutting only at the end leaves
        // every offset valid for `packet_` as well.
        while (!text.empty() && text.back() == '\0') {
            text.remove_suffix(1);
        }
        // XML_TRUE marks the text as complete, so an element still open at its end is an error.
        // The handlers cannot return a failure; they set `broken_`, which is looked at once
        // parsing is over.
        if (XML_Parse(parser_, text.data(), static_cast<int>(text.size()), XML_TRUE) !=
                XML_STATUS_OK ||
            broken_) {
            directory_.readable = false;
        }
        return directory_;
    }

  private:
    enum class Role { Other, Item, Length, Padding };

    static void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        static_cast<DirectoryWalk*>(data)->start(name, attributes);
    }
    static void onEnd(void* data, const XML_Char*) { static_cast<DirectoryWalk*>(data)->end(); }
    static void onInstruction(void* data, const XML_Char* target, const XML_Char*) {
        static_cast<DirectoryWalk*>(data)->instruction(target);
    }

    // The raw bytes of the markup that raised the current event, with `begin` set to their offset.
    // Empty when the event has no bytes of its own or its range does not fit the packet; `begin`
    // may then lie outside the packet.
    std::string_view tagAt(std::size_t& begin) const {
        begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser_));
        const auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(parser_));
        if (begin > packet_.size() || count > packet_.size() - begin) {
            return {};
        }
        return packet_.substr(begin, count);
    }

    void start(const XML_Char* name, const XML_Char** attributes) {
        std::size_t begin = 0;
        const std::string_view tag = tagAt(begin);
        if (tag.empty() || tag.front() != '<') {
            broken_ = true;
            return;
        }
        const auto [uri, local] = splitName(name);
        const Role parent = stack_.empty() ? Role::Other : stack_.back().role;
        // Content starts right behind the start tag: `<Item:Length>` at offset 100 is 13 bytes
        // long, so its content begins at 113. With the end tag at 118, the value is the five bytes
        // from 113 up to 118.
        Frame frame{Role::Other, begin + tag.size()};
        if (uri == kContainer && local == "Item") {
            frame.role = Role::Item;
            directory_.items.emplace_back();
            // The item must already be in the directory, since take() writes to the last one.
            readAttributes(tag, begin, attributes);
        } else if (parent == Role::Item && uri == kItem &&
                   (local == "Length" || local == "Padding")) {
            frame.role = local == "Length" ? Role::Length : Role::Padding;
        }
        stack_.push_back(frame);
    }

    void end() {
        // start() pushes no frame for a tag it cannot locate, so ends can outnumber frames;
        // `broken_` is already set by then.
        if (stack_.empty()) {
            return;
        }
        const Frame frame = stack_.back();
        stack_.pop_back();
        std::size_t begin = 0;
        const std::string_view tag = tagAt(begin);
        if (stack_.empty()) {
            // A self-closing root has an end event without bytes, so the end of its only tag is
            // used.
            rootEnd_ = tag.empty() ? frame.contentBegin : begin + tag.size();
        }
        if (frame.role != Role::Length && frame.role != Role::Padding) {
            return;
        }
        // An empty element <Item:Length/> gives its end no bytes: no digits.
        const std::size_t valueEnd = tag.empty() ? frame.contentBegin : begin;
        // The range is raw text, so a comment or child element inside it fails the digit check and
        // makes the directory unreadable.
        take(frame.role, frame.contentBegin, valueEnd);
    }

    void instruction(const XML_Char* target) {
        std::size_t begin = 0;
        const std::string_view tag = tagAt(begin);
        // The opening xpacket instruction comes before the root has ended and is passed over here.
        // The test for an empty tag has to precede the scan, which needs `begin` inside the
        // packet. Anything but white space in between, such as a comment, means no padding is
        // recorded.
        if (rootEnd_ && begin >= *rootEnd_ && std::string_view(target) == kPacketTarget &&
            !tag.empty() &&
            std::all_of(packet_.begin() + static_cast<std::ptrdiff_t>(*rootEnd_),
                        packet_.begin() + static_cast<std::ptrdiff_t>(begin), isSpace)) {
            directory_.paddingBegin = *rootEnd_;
            directory_.paddingEnd = begin;
        }
    }

    void readAttributes(std::string_view tag, std::size_t base, const XML_Char** attributes) {
        const std::vector<RawAttribute> raw = rawAttributes(tag, base);
        std::size_t count = 0;
        while (attributes[2 * count] != nullptr) {
            ++count;
        }
        // Names come from Expat and positions from the raw tag, paired by index. Unequal counts
        // would attach a position to the wrong attribute.
        if (count != raw.size()) {
            broken_ = true;
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const auto [uri, local] = splitName(attributes[2 * i]);
            if (uri == kItem && local == "Length") {
                take(Role::Length, raw[i].valueBegin, raw[i].valueEnd);
            } else if (uri == kItem && local == "Padding") {
                take(Role::Padding, raw[i].valueBegin, raw[i].valueEnd);
            }
        }
    }

    // The digits between `begin` and `end` as the value of the current
    // item's Length or Padding; any other text (entities, white space, a
    // sign) leaves the directory unreadable rather than guessed.
    void take(Role role, std::size_t begin, std::size_t end) {
        if (directory_.items.empty()) {
            broken_ = true;
            return;
        }
        const std::optional<std::uint64_t> value = decimal(packet_.substr(begin, end - begin));
        if (!value) {
            broken_ = true;
            return;
        }
        ContainerItem& item = directory_.items.back();
        if (role == Role::Padding) {
            item.padding = *value;
            return;
        }
        // A Length may come as an attribute and again as a child element; two places leave no
        // single range to rewrite.
        if (item.length) {
            broken_ = true;  // given twice
            return;
        }
        item.length = value;
        item.lengthBegin = begin;
        item.lengthEnd = end;
    }

    struct Frame {
        Role role;
        std::size_t contentBegin;
    };

    std::string_view packet_;
    XML_Parser parser_ = nullptr;
    std::vector<Frame> stack_;
    std::optional<std::size_t> rootEnd_;
    ContainerDirectory directory_;
    bool broken_ = false;
};

}  // namespace

ContainerDirectory readContainerDirectory(std::string_view packet) {
    return DirectoryWalk(packet).run();
}

std::optional<std::string> withItemLengths(
    std::string_view packet, const ContainerDirectory& directory,
    const std::vector<std::optional<std::uint64_t>>& lengths) {
    if (lengths.size() != directory.items.size()) {
        return std::nullopt;
    }
    // The digits replaced from the end, so that earlier positions hold.
    std::string out(packet);
    std::ptrdiff_t growth = 0;
    for (std::size_t i = directory.items.size(); i-- > 0;) {
        const ContainerItem& item = directory.items[i];
        // An equal value is skipped, which also keeps its spelling: `007` stays when 7 is asked
        // for.
        if (!lengths[i] || lengths[i] == item.length) {
            continue;
        }
        if (!item.length) {
            return std::nullopt;
        }
        const std::string digits = std::to_string(*lengths[i]);
        // Going from 999 to 1000 adds 1, and from 1000 to 999 takes 1 away; opposite changes in
        // two items cancel out.
        growth += static_cast<std::ptrdiff_t>(digits.size()) -
                  static_cast<std::ptrdiff_t>(item.lengthEnd - item.lengthBegin);
        out.replace(item.lengthBegin, item.lengthEnd - item.lengthBegin, digits);
    }
    if (growth == 0 || !directory.paddingBegin) {
        return out;
    }
    // The padding lies behind every item, so it moved by the whole growth.
    const auto begin =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(*directory.paddingBegin) + growth);
    const std::size_t padding = directory.paddingEnd - *directory.paddingBegin;
    if (growth > 0) {
        // Growth beyond the padding enlarges the packet: 3 more digits with 2 bytes of padding
        // remove both and leave it 1 byte longer.
        const auto taken = std::min(padding, static_cast<std::size_t>(growth));
        out.erase(begin, taken);
    } else {
        out.insert(begin, static_cast<std::size_t>(-growth), ' ');
    }
    return out;
}

}  // namespace jpegnorm
