// The names of the kinds a caller keeps or drops, as `--keep`, `--drop`, the
// Python module and the Dask example take them: one table for every door.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "jpegnorm/jpegnorm.h"

namespace jpegnorm {

namespace {

struct KindName {
    std::string_view name;
    bool Options::*first;
    bool Options::*second;  // a name may stand for two kinds; null otherwise
};

constexpr KindName kKept[] = {
    {"xmp", &Options::keepXmp, nullptr},         {"iptc", &Options::keepIptc, nullptr},
    {"comment", &Options::keepComment, nullptr}, {"thumbnail", &Options::keepThumbnail, nullptr},
    {"app", &Options::keepApp, nullptr},
};

constexpr KindName kDropped[] = {
    {"gps", &Options::dropGps, nullptr},
    {"makernote", &Options::dropMakerNote, nullptr},
    {"serial", &Options::dropSerial, nullptr},
    {"private", &Options::dropGps, &Options::dropSerial},
};

template <std::size_t N>
std::vector<std::string_view> nameList(const KindName (&table)[N]) {
    std::vector<std::string_view> names;
    for (const KindName& kind : table) {
        names.push_back(kind.name);
    }
    return names;
}

template <std::size_t N>
std::string namesOf(const KindName (&table)[N]) {
    std::string names;
    for (const KindName& kind : table) {
        names.append(names.empty() ? "" : ", ").append(kind.name);
    }
    return names;
}

// A name quoted in a message: printable ASCII only, and not too long, since
// it comes from the user and the message is one line.
std::string quoted(std::string_view name) {
    constexpr std::size_t kLimit = 32;
    std::string text = "'";
    for (const char c : name.substr(0, kLimit)) {
        const auto byte = static_cast<unsigned char>(c);
        text += byte >= 0x20 && byte < 0x7F ? c : '?';
    }
    return text + (name.size() > kLimit ? "...'" : "'");
}

template <std::size_t N>
bool choose(const KindName (&table)[N], std::string_view list, Options& options,
            std::string& reason) {
    Options chosen = options;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view name = list.substr(start, comma - start);
        const auto* kind = std::find_if(std::begin(table), std::end(table),
                                        [&](const KindName& k) { return k.name == name; });
        if (kind == std::end(table)) {
            reason = (name.empty() ? std::string("empty kind") : "unknown kind " + quoted(name)) +
                     " (kinds: " + namesOf(table) + ")";
            return false;
        }
        chosen.*(kind->first) = true;
        if (kind->second != nullptr) {
            chosen.*(kind->second) = true;
        }
        if (comma == list.size()) {
            break;
        }
        start = comma + 1;
    }
    options = chosen;
    return true;
}

}  // namespace

bool chooseKept(std::string_view list, Options& options, std::string& reason) {
    return choose(kKept, list, options, reason);
}

bool chooseDropped(std::string_view list, Options& options, std::string& reason) {
    return choose(kDropped, list, options, reason);
}

std::vector<std::string_view> keptKindNames() {
    return nameList(kKept);
}

std::vector<std::string_view> droppedKindNames() {
    return nameList(kDropped);
}

}  // namespace jpegnorm
