/*
 * Strips chosen properties from an XMP packet by cutting byte ranges out of the original text,
 * never by writing the XML anew. removeXmpProperties first searches for telltale words and returns
 * the packet unchanged when that rules a match out. Otherwise TopLevelWalk runs expat over it and
 * shows each top-level property to a callback, which classifies it with xmpDatumKinds and queues a
 * Replacement; applied then splices the queue into a copy. Expat supplies names and tag offsets,
 * while rawAttributes rescans the tag text for attribute positions. A failure during the walk
 * discards the whole edit.
 */
#include "normalize/xmp_edit.h"

#include <expat.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "normalize/xmp_tags.h"

namespace jpegnorm {

namespace {

// Namespaces of the properties that carry personal data or that the picture
// needs (XMP Specification Part 2; IPTC Photo Metadata Standard; CIPA DC-010
// exifEX; the gain-map and depth-map containers).
constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kExif = "http://ns.adobe.com/exif/1.0/";
constexpr std::string_view kExifEx = "http://cipa.jp/exif/1.0/";
constexpr std::string_view kAux = "http://ns.adobe.com/exif/1.0/aux/";
constexpr std::string_view kTiff = "http://ns.adobe.com/tiff/1.0/";
constexpr std::string_view kDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
constexpr std::string_view kIptcCore = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
constexpr std::string_view kIptcExt = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";
constexpr std::string_view kXmpRights = "http://ns.adobe.com/xap/1.0/rights/";
constexpr std::string_view kXmpNote = "http://ns.adobe.com/xmp/note/";
constexpr std::string_view kPictureNamespaces[] = {
    "http://ns.adobe.com/hdr-gain-map/1.0/",       "http://ns.google.com/photos/1.0/container/",
    "http://ns.google.com/photos/1.0/container/item/", "http://ns.google.com/photos/1.0/depthmap/",
    "http://ns.google.com/photos/1.0/image/",      "http://ns.google.com/photos/1.0/camera/",
};

// expat joins a namespace URI and a local name with this byte; no URI or
// name of XML 1.0 can hold it.
constexpr char kNamespaceSeparator = '\x1F';

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// A property can carry several kinds at once: CameraOwnerName of exifEX is both serial and owner,
// Artist of TIFF both owner and rights. Names are compared with case and under the namespace URI,
// so the prefix a packet picks has no effect. A name added here for gps, serial or owner also
// needs a matching word in the lists that mayHoldWhatIsRemoved searches, or a packet holding just
// that name is returned unparsed.
DatumKinds xmpDatumKinds(std::string_view uri, std::string_view name) {
    DatumKinds kinds;
    if (uri == kExif) {
        kinds.gps = name.starts_with("GPS");
        kinds.owner = name == "UserComment";
        kinds.serial = name == "ImageUniqueID";
        kinds.picture = isOneOf(name, {"ColorSpace", "PixelXDimension", "PixelYDimension",
                                       "ComponentsConfiguration", "Gamma"});
    } else if (uri == kExifEx) {
        kinds.gps = name.starts_with("GPS");
        kinds.serial = isOneOf(name, {"BodySerialNumber", "LensSerialNumber", "CameraOwnerName",
                                      "ImageUniqueID"});
        kinds.owner = isOneOf(name, {"CameraOwnerName", "Photographer"});
    } else if (uri == kAux) {
        kinds.serial = isOneOf(name, {"SerialNumber", "LensSerialNumber", "OwnerName"});
        kinds.owner = name == "OwnerName";
    } else if (uri == kTiff) {
        kinds.owner = name == "Artist";
        kinds.rights = isOneOf(name, {"Artist", "Copyright"});
        kinds.picture = isOneOf(name, {"Orientation", "XResolution", "YResolution",
                                       "ResolutionUnit", "YCbCrCoefficients", "YCbCrSubSampling",
                                       "YCbCrPositioning", "ReferenceBlackWhite"});
    } else if (uri == kDc) {
        kinds.owner = name == "creator";
        kinds.rights = isOneOf(name, {"creator", "rights"});
    } else if (uri == kPhotoshop) {
        // Written place names fall under gps just as coordinates do.
        kinds.gps = isOneOf(name, {"City", "State", "Country"});
        kinds.owner = isOneOf(name, {"AuthorsPosition", "CaptionWriter"});
        kinds.rights = name == "Credit";
    } else if (uri == kIptcCore) {
        kinds.gps = isOneOf(name, {"Location", "CountryCode"});
        kinds.owner = name == "CreatorContactInfo";
    } else if (uri == kIptcExt) {
        kinds.gps = isOneOf(name, {"LocationCreated", "LocationShown"});
    } else if (uri == kXmpRights) {
        kinds.rights = true;
    } else if (uri == kXmpNote) {
        kinds.picture = name == "HasExtendedXMP";
    } else {
        // Here the namespace alone decides, whatever the property's name. The whole URI must
        // match, so an unlisted or empty one leaves picture false.
        kinds.picture = std::find(std::begin(kPictureNamespaces), std::end(kPictureNamespaces),
                                  uri) != std::end(kPictureNamespaces);
    }
    return kinds;
}

namespace {

// These four are the white space of XML. std::isspace would also accept characters such as the
// vertical tab and depends on the locale.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// The attributes of the start tag `tag` (well-formed, since expat read it),
// positions counted from `base`; namespace declarations are left out, as
// expat leaves them out of its list.
std::vector<RawAttribute> rawAttributes(std::string_view tag, std::size_t base) {
    // For a tag named r with the single attribute a="1" after one space, and base 100, the result
    // is begin 102 (the space), end 108, valueBegin 106 and valueEnd 107. Taking the leading white
    // space into the range means that cutting the attribute leaves no gap behind.
    std::vector<RawAttribute> attributes;
    std::size_t at = 1;
    while (at < tag.size() && !isSpace(tag[at]) && tag[at] != '/' && tag[at] != '>') {
        ++at;
    }
    while (at < tag.size()) {
        const std::size_t begin = at;
        while (at < tag.size() && isSpace(tag[at])) {
            ++at;
        }
        // A slash or closing bracket at this point ends the tag. Those inside values are not seen
        // here, since each quoted value is jumped over whole.
        if (at >= tag.size() || tag[at] == '/' || tag[at] == '>') {
            break;
        }
        const std::size_t nameBegin = at;
        while (at < tag.size() && tag[at] != '=' && !isSpace(tag[at])) {
            ++at;
        }
        const std::string_view name = tag.substr(nameBegin, at - nameBegin);
        at = tag.find_first_of("\"'", at);
        if (at == std::string_view::npos) {
            break;
        }
        // The value ends at the same quote character that opened it; the other kind may stand
        // inside it.
        const std::size_t close = tag.find(tag[at], at + 1);
        if (close == std::string_view::npos) {
            break;
        }
        RawAttribute attribute{base + begin, base + close + 1, base + at + 1, base + close, name};
        // Moves on before the namespace test, because its `continue` would otherwise scan the same
        // declaration forever.
        at = close + 1;
        if (name == "xmlns" || name.starts_with("xmlns:")) {
            continue;
        }
        attributes.push_back(attribute);
    }
    return attributes;
}

namespace {

// A name in no namespace comes from expat without the separator and gets an empty URI.
std::pair<std::string_view, std::string_view> splitName(const XML_Char* name) {
    const std::string_view full(name);
    const std::size_t separator = full.find(kNamespaceSeparator);
    if (separator == std::string_view::npos) {
        return {{}, full};
    }
    return {full.substr(0, separator), full.substr(separator + 1)};
}

// One range of the packet the edit replaces.
struct Replacement {
    std::size_t begin = 0, end = 0;
    std::string with;
};

// What the walk looks for in the top-level properties: each one is shown
// to `visit`, with its ranges, which may ask for replacements.
struct Property {
    std::string_view uri, name, qualified;
    std::size_t begin = 0, end = 0;            // the whole attribute or element
    std::size_t valueBegin = 0, valueEnd = 0;  // the value, or the element's text
};

class TopLevelWalk {
  public:
    using Visit = std::function<void(const Property&, std::vector<Replacement>&)>;

    TopLevelWalk(std::string_view packet, Visit visit) : packet_(packet), visit_(std::move(visit)) {}

    // False when the packet is no well-formed XML.
    bool run() {
        std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
            XML_ParserCreateNS("UTF-8", kNamespaceSeparator), XML_ParserFree);
        if (!parser) {
            return false;
        }
        // Borrowed from the unique_ptr above, so tagAt, which asks the parser for the current
        // position, works only in callbacks made during run.
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &TopLevelWalk::onStart, &TopLevelWalk::onEnd);
        // Writers pad packets with NUL bytes behind the trailer: no XML.
        std::string_view text = packet_;
        // Only the end is trimmed, so the offsets expat reports still count from the start of
        // packet_.
        while (!text.empty() && text.back() == '\0') {
            text.remove_suffix(1);
        }
        // XML_TRUE marks this as the last piece of input, which makes an element left open an
        // error. The handlers do not stop the parser when they set broken_, so it has to be tested
        // even after a successful parse.
        return XML_Parse(parser_, text.data(), static_cast<int>(text.size()), XML_TRUE) ==
                   XML_STATUS_OK &&
               !broken_;
    }

    std::vector<Replacement>& replacements() { return replacements_; }

  private:
    enum class Role { Other, Rdf, Description, Property, InsideProperty };
    struct Frame {
        Role role;
        Property property;
        std::size_t contentBegin = 0;
    };

    std::string_view tagAt(std::size_t& begin) const {
        begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser_));
        const auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(parser_));
        // Comparing count with the bytes left, not begin + count with the size, keeps the test
        // free of overflow. An index of -1 from expat becomes a huge value here and is caught too.
        if (begin > packet_.size() || count > packet_.size() - begin) {
            return {};
        }
        return packet_.substr(begin, count);
    }

    static void onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        static_cast<TopLevelWalk*>(data)->start(name, attributes);
    }
    static void onEnd(void* data, const XML_Char*) { static_cast<TopLevelWalk*>(data)->end(); }

    void start(const XML_Char* name, const XML_Char** attributes) {
        std::size_t begin = 0;
        const std::string_view tag = tagAt(begin);
        if (tag.empty() || tag.front() != '<') {
            broken_ = true;  // not UTF-8 bytes where expat says the tag is
            return;
        }
        const auto [uri, local] = splitName(name);
        const Role parent = stack_.empty() ? Role::Other : stack_.back().role;
        Frame frame{Role::Other, {}, begin + tag.size()};
        // Tested first so that whatever lies within a property stays part of it: a dc:creator
        // nested in another property, or even an inner rdf:Description, is not shown to the
        // visitor by itself. It goes only when the enclosing property goes.
        if (parent == Role::Property || parent == Role::InsideProperty) {
            frame.role = Role::InsideProperty;
        } else if (uri == kRdf && local == "RDF") {
            frame.role = Role::Rdf;
        } else if (parent == Role::Rdf && uri == kRdf && local == "Description") {
            frame.role = Role::Description;
            visitAttributes(tag, begin, attributes);
        } else if (parent == Role::Description) {
            frame.role = Role::Property;
            Property& p = frame.property;
            p.uri = uri;
            p.name = local;
            std::size_t nameEnd = 1;
            while (nameEnd < tag.size() && !isSpace(tag[nameEnd]) && tag[nameEnd] != '/' &&
                   tag[nameEnd] != '>') {
                ++nameEnd;
            }
            p.qualified = tag.substr(1, nameEnd - 1);
            p.begin = begin;
            // Starts as an empty value right behind the start tag. end() moves valueEnd when there
            // is an end tag, while an empty-element tag keeps the empty value.
            p.valueBegin = p.valueEnd = begin + tag.size();
        }
        stack_.push_back(frame);
    }

    void end() {
        // A start tag that sets broken_ before its frame is pushed leaves the stack one short, so
        // a later end tag can find it empty.
        if (stack_.empty()) {
            return;
        }
        Frame frame = stack_.back();
        stack_.pop_back();
        if (frame.role != Role::Property) {
            return;
        }
        std::size_t begin = 0;
        const std::string_view tag = tagAt(begin);
        Property& p = frame.property;
        // An empty-element tag ends where it starts: expat gives its end
        // no bytes of its own.
        if (tag.empty()) {
            p.end = frame.contentBegin;
        } else {
            p.valueEnd = begin;
            p.end = begin + tag.size();
        }
        visit_(p, replacements_);
    }

    void visitAttributes(std::string_view tag, std::size_t base, const XML_Char** attributes) {
        const std::vector<RawAttribute> raw = rawAttributes(tag, base);
        std::size_t count = 0;
        while (attributes[2 * count] != nullptr) {
            ++count;
        }
        // Names from expat and positions from the rescan are paired by index, which holds only if
        // both lists have the same length. An attribute defaulted by a DTD, for instance, is in
        // expat's list but not in the tag text, and pairing on would cut the wrong bytes.
        if (count != raw.size()) {
            broken_ = true;
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const auto [uri, local] = splitName(attributes[2 * i]);
            if (uri == kRdf) {
                continue;  // rdf:about and the like are the syntax, not properties
            }
            Property p;
            p.uri = uri;
            p.name = local;
            p.qualified = raw[i].name;
            p.begin = raw[i].begin;
            p.end = raw[i].end;
            p.valueBegin = raw[i].valueBegin;
            p.valueEnd = raw[i].valueEnd;
            visit_(p, replacements_);
        }
    }

    std::string_view packet_;
    Visit visit_;
    XML_Parser parser_ = nullptr;
    std::vector<Frame> stack_;
    std::vector<Replacement> replacements_;
    bool broken_ = false;
};

std::string applied(std::string_view packet, std::vector<Replacement> replacements) {
    // The loop below copies the text between ranges from front to back, so they must ascend.
    // Ranges that touch are both applied: after 0 to 6, one from 6 to 12 begins exactly at `at`
    // and is not skipped.
    std::sort(replacements.begin(), replacements.end(),
              [](const Replacement& a, const Replacement& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(packet.size());
    std::size_t at = 0;
    for (const Replacement& r : replacements) {
        if (r.begin < at) {
            continue;  // inside a range already replaced
        }
        out.append(packet.substr(at, r.begin - at)).append(r.with);
        at = r.end;
    }
    out.append(packet.substr(at));
    return out;
}

// The local names of every property a kind removes hold one of these
// words: a packet that holds none of them, as ASCII (UTF-8) text, has
// nothing the kinds name, and need not be parsed. `all` names every property.
constexpr std::string_view kGpsWords[] = {"GPS", "City", "State", "Country", "Location"};
// One word may cover several names: "Serial" is found in BodySerialNumber, LensSerialNumber and
// SerialNumber. "OwnerName" stands here and among the owner words because those properties carry
// both kinds.
constexpr std::string_view kSerialWords[] = {"Serial", "ImageUniqueID", "OwnerName"};
constexpr std::string_view kOwnerWords[] = {"UserComment", "OwnerName",     "Photographer",
                                            "Artist",      "creator",       "AuthorsPosition",
                                            "CaptionWriter", "CreatorContactInfo"};

template <std::size_t N>
bool holdsAny(std::string_view packet, const std::string_view (&words)[N]) {
    return std::any_of(std::begin(words), std::end(words), [&](std::string_view word) {
        return packet.find(word) != std::string_view::npos;
    });
}

bool mayHoldWhatIsRemoved(std::string_view packet, const PrivacyChoice& choice) {
    // UTF-16 or UTF-32 text would hide the words between zero bytes.
    std::string_view text = packet;
    // Padding must go first, or its NUL bytes would look like wide text and force a parse of every
    // padded packet.
    while (!text.empty() && text.back() == '\0') {
        text.remove_suffix(1);
    }
    if (choice.all || text.find('\0') != std::string_view::npos) {
        return true;
    }
    // A plain search is enough because XML allows no character references inside names. A word
    // found in some value merely costs a parse, since the walk still decides by namespace and
    // name.
    return (choice.gps && holdsAny(text, kGpsWords)) ||
           (choice.serial && holdsAny(text, kSerialWords)) ||
           (choice.owner && holdsAny(text, kOwnerWords));
}

}  // namespace

XmpEdit removeXmpProperties(std::string_view packet, const PrivacyChoice& choice,
                            bool keepLength) {
    XmpEdit edit;
    // On this path `readable` stays true without the packet having been parsed.
    if (!mayHoldWhatIsRemoved(packet, choice)) {
        edit.packet = packet;
        return edit;
    }
    TopLevelWalk walk(packet, [&](const Property& p, std::vector<Replacement>& replacements) {
        const DatumKinds kinds = xmpDatumKinds(p.uri, p.name);
        if (!removes(choice, kinds)) {
            return;
        }
        // The range of an attribute exif:GPSAltitude="1/1" with one space before it is 23 bytes:
        // keepLength puts 23 spaces there, otherwise an empty string closes the gap.
        replacements.push_back({p.begin, p.end, std::string(keepLength ? p.end - p.begin : 0, ' ')});
        edit.removed.push_back({std::string(p.qualified), kindName(choice, kinds), p.end - p.begin});
    });
    if (!walk.run()) {
        edit.readable = false;
        // The callback may have recorded removals before the parser reached the error; none of
        // them was applied, so none may be reported.
        edit.removed.clear();
        edit.packet = packet;
        return edit;
    }
    // Whole attributes and whole elements cut out of a well-formed document
    // leave one: no tag is split, and a namespace an element declares is used
    // inside it alone.
    edit.packet = edit.removed.empty() ? std::string(packet) : applied(packet, walk.replacements());
    return edit;
}

}  // namespace jpegnorm
