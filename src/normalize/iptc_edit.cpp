#include "normalize/iptc_edit.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "io/byte_cursor.h"
#include "normalize/md5.h"
#include "normalize/xmp_edit.h"

namespace jpegnorm {

namespace {

constexpr std::string_view kPhotoshopIdentifier{"Photoshop 3.0\0", 14};
constexpr std::string_view kResourceSignature = "8BIM";
// Adobe Photoshop File Formats, Image Resource IDs.
constexpr std::uint16_t kResourceIptc = 0x0404;
constexpr std::uint16_t kResourceCopyrightFlag = 0x040A;
constexpr std::uint16_t kResourceExif = 0x0422;
constexpr std::uint16_t kResourceExif3 = 0x0423;
constexpr std::uint16_t kResourceXmp = 0x0424;
constexpr std::uint16_t kResourceIptcDigest = 0x0425;
// IPTC IIM 1.4.1: each dataset opens with the tag marker, then record and
// dataset numbers and a 16-bit length; with its top bit set, the length's
// low 15 bits give the bytes of the real length behind it.
constexpr std::uint8_t kTagMarker = 0x1C;
constexpr std::uint8_t kApplicationRecord = 2;
constexpr std::uint8_t kEnvelopeRecord = 1;
constexpr std::uint8_t kCodedCharacterSet = 90;  // 1:90, how the text is coded
constexpr std::uint8_t kRecordVersion = 0;       // 2:00

struct Dataset {
    std::uint8_t number;
    std::string_view name;
    DatumKinds kinds;
};

DatumKinds gps() {
    DatumKinds k;
    k.gps = true;
    return k;
}
DatumKinds owner(bool rights) {
    DatumKinds k;
    k.owner = true;
    k.rights = rights;
    return k;
}
DatumKinds rights() {
    DatumKinds k;
    k.rights = true;
    return k;
}

// IPTC IIM 4.2, the application record's datasets that the kinds name.
const Dataset* datasetOf(std::uint8_t number) {
    static const Dataset kDatasets[] = {
        {26, "Content Location Code", gps()}, {27, "Content Location Name", gps()},
        {80, "By-line", owner(true)},         {85, "By-line Title", owner(false)},
        {90, "City", gps()},                  {92, "Sub-location", gps()},
        {95, "Province-State", gps()},        {100, "Country-Primary Location Code", gps()},
        {101, "Country-Primary Location Name", gps()},
        {110, "Credit", rights()},            {116, "Copyright Notice", rights()},
        {118, "Contact", owner(false)},       {122, "Writer-Editor", owner(false)},
    };
    for (const Dataset& d : kDatasets) {
        if (d.number == number) {
            return &d;
        }
    }
    return nullptr;
}

ByteCursor cursorOver(std::string_view bytes) {
    return ByteCursor(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// A big-endian number of `size` bytes (at most 4) at the cursor.
std::uint32_t readBe(ByteCursor& input, std::int64_t size) {
    std::uint32_t value = 0;
    for (std::uint8_t byte : input.readBytes(size)) {
        value = value << 8 | byte;
    }
    return value;
}

void appendBe(std::string& out, std::uint32_t value, std::size_t size) {
    for (std::size_t i = size; i-- > 0;) {
        out += static_cast<char>(value >> (8 * i));
    }
}

// Edits the IIM datasets of one IPTC resource; false when they cannot be read.
bool editDatasets(std::string_view data, const PrivacyChoice& choice, std::string& out,
                  std::vector<IptcRemoval>& removed) {
    ByteCursor input = cursorOver(data);
    while (input.remaining() > 0) {
        const auto at = static_cast<std::size_t>(input.position());
        // Some writers pad the resource with zeros behind the last dataset.
        if (input.rest()[0] == 0) {
            out.append(data.substr(at));
            return true;
        }
        // The tag marker, record, dataset number and length; a length with
        // its top bit set gives the size of the length that follows.
        const std::uint8_t marker = input.readU8();
        const std::uint8_t record = input.readU8();
        const std::uint8_t number = input.readU8();
        std::uint32_t length = input.readU16BE();
        if (input.failed() || marker != kTagMarker) {
            return false;
        }
        if ((length & 0x8000) != 0) {
            const std::uint32_t lengthBytes = length & 0x7FFF;
            if (lengthBytes == 0 || lengthBytes > 4) {
                return false;
            }
            length = readBe(input, lengthBytes);
        }
        input.skip(length);
        if (input.failed()) {
            return false;
        }
        const std::size_t size = static_cast<std::size_t>(input.position()) - at;
        bool goes = false;
        std::string_view kind;
        std::string name;
        if (record == kApplicationRecord) {
            const Dataset* dataset = datasetOf(number);
            DatumKinds kinds = dataset != nullptr ? dataset->kinds : DatumKinds{};
            kinds.picture = number == kRecordVersion;
            goes = removes(choice, kinds);
            kind = kindName(choice, kinds);
            name = dataset != nullptr ? std::string(dataset->name)
                                      : "IPTC 2:" + std::to_string(number);
        } else if (choice.all && !(record == kEnvelopeRecord && number == kCodedCharacterSet)) {
            goes = true;
            kind = "all";
            name = "IPTC " + std::to_string(record) + ":" + std::to_string(number);
        }
        if (goes) {
            removed.push_back({name, kind, size});
        } else {
            out.append(data.substr(at, size));
        }
    }
    return true;
}

struct Resource {
    std::uint16_t id = 0;
    std::string_view header;  // signature, id and padded name
    std::string_view data;
};

// Adobe Photoshop File Formats, Image Resource Blocks: "8BIM", the id, a
// Pascal string padded to an even size, a 32-bit size and the data, padded
// to an even size.
bool readResources(std::string_view bytes, std::vector<Resource>& resources) {
    ByteCursor input = cursorOver(bytes);
    while (input.remaining() > 0) {
        const auto at = static_cast<std::size_t>(input.position());
        const std::span<const std::uint8_t> signature = input.readBytes(4);
        Resource r;
        r.id = input.readU16BE();
        // The name's length byte and the name, padded to an even size.
        const std::int64_t nameSize = (1 + input.readU8() + 1) & ~std::int64_t{1};
        input.skip(nameSize - 1);
        const auto sizeAt = static_cast<std::size_t>(input.position());
        const std::uint32_t size = input.readU32BE();
        input.skip(size);
        if (input.failed() ||
            !std::equal(signature.begin(), signature.end(), kResourceSignature.begin(),
                        [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
            return false;
        }
        r.header = bytes.substr(at, sizeAt - at);
        r.data = bytes.substr(sizeAt + 4, size);
        resources.push_back(r);
        if ((size & 1) != 0 && input.remaining() > 0) {
            input.skip(1);
        }
    }
    return true;
}

void appendResource(std::string& out, std::string_view header, std::string_view data) {
    out.append(header);
    appendBe(out, static_cast<std::uint32_t>(data.size()), 4);
    out.append(data);
    if (data.size() % 2 != 0) {
        out += '\0';
    }
}

std::string digestBytes(std::string_view data) {
    const std::string hex = md5Hex(data);
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace

IptcEdit removeIptcRecords(std::string_view body, const PrivacyChoice& choice) {
    IptcEdit edit;
    edit.body = body;
    std::vector<Resource> resources;
    if (body.substr(0, kPhotoshopIdentifier.size()) != kPhotoshopIdentifier ||
        !readResources(body.substr(kPhotoshopIdentifier.size()), resources)) {
        edit.readable = false;
        return edit;
    }
    std::string out(kPhotoshopIdentifier);
    std::string iptc;
    bool hasIptc = false;
    for (const Resource& r : resources) {
        if (r.id == kResourceIptc) {
            std::string edited;
            if (!editDatasets(r.data, choice, edited, edit.removed)) {
                edit.readable = false;
                edit.removed.clear();
                return edit;
            }
            appendResource(out, r.header, edited);
            iptc = edited;
            hasIptc = true;
        } else if (r.id == kResourceXmp) {
            const XmpEdit xmp = removeXmpProperties(r.data, choice);
            if (!xmp.readable) {
                edit.readable = false;
                edit.removed.clear();
                return edit;
            }
            for (const XmpRemoval& removal : xmp.removed) {
                edit.removed.push_back(
                    {"Photoshop XMP " + removal.property, removal.kind, removal.bytes});
            }
            appendResource(out, r.header, xmp.packet);
        } else if (r.id == kResourceExif || r.id == kResourceExif3 ||
                   (choice.all && r.id != kResourceIptcDigest &&
                    !(r.id == kResourceCopyrightFlag && choice.keepRights))) {
            // Photoshop's own copy of the Exif data, in no form this edit
            // reads, and for `all` whatever else the resources hold.
            if (choice.any()) {
                edit.removed.push_back({r.id == kResourceExif || r.id == kResourceExif3
                                            ? "Photoshop Exif"
                                            : "Photoshop resource " + std::to_string(r.id),
                                        kindName(choice, DatumKinds{choice.gps, choice.serial,
                                                                    choice.owner, false, false}),
                                        r.header.size() + 4 + r.data.size()});
            } else {
                appendResource(out, r.header, r.data);
            }
        } else {
            appendResource(out, r.header, r.data);
        }
    }
    if (edit.removed.empty()) {
        return edit;
    }
    // The digest lets a reader tell whether the IPTC data changed behind its
    // back: it has, so it takes the digest of what stays.
    if (hasIptc) {
        std::string rebuilt(kPhotoshopIdentifier);
        std::vector<Resource> written;
        readResources(std::string_view(out).substr(kPhotoshopIdentifier.size()), written);
        for (const Resource& r : written) {
            appendResource(rebuilt, r.header, r.id == kResourceIptcDigest ? digestBytes(iptc) : r.data);
        }
        out = std::move(rebuilt);
    }
    edit.body = std::move(out);
    return edit;
}

}  // namespace jpegnorm
