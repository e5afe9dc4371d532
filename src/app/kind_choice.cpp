// The names of the kinds a caller keeps or drops, as `--keep`, `--drop`, the
// Python module and the Dask example take them: one table for every door.
#include "app/kind_choice.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jpegnorm/jpegnorm.h"
#include "normalize/drop_report.h"

namespace jpegnorm {

namespace {

struct KindName {
    std::string_view name;
    bool Options::*first;
    bool Options::*second;  // a name may stand for several kinds; null otherwise
    bool Options::*third = nullptr;
};

constexpr KindName kKept[] = {
    {kKeptByXmp, &Options::keepXmp, nullptr},
    {kKeptByIptc, &Options::keepIptc, nullptr},
    {kKeptByComment, &Options::keepComment, nullptr},
    {kKeptByThumbnail, &Options::keepThumbnail, nullptr},
    {kKeptByApp, &Options::keepApp, nullptr},
    {"rights", &Options::keepRights, nullptr},
};

constexpr KindName kDropped[] = {
    {"gps", &Options::dropGps, nullptr},
    {"makernote", &Options::dropMakerNote, nullptr},
    {"serial", &Options::dropSerial, nullptr},
    {"owner", &Options::dropOwner, nullptr},
    {"private", &Options::dropGps, &Options::dropSerial, &Options::dropOwner},
    {"all", &Options::dropAll, nullptr},
};

std::vector<std::string> listOf(std::span<const KindName> table) {
    std::vector<std::string> names;
    for (const KindName& kind : table) {
        names.emplace_back(kind.name);
    }
    return names;
}

std::string namesOf(std::span<const KindName> table) {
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

// Names are taken in any case, as file name endings are: "XMP" is "xmp".
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

const KindName* find(std::span<const KindName> table, std::string_view name) {
    const auto kind = std::find_if(table.begin(), table.end(),
                                   [&](const KindName& k) { return sameName(k.name, name); });
    return kind == table.end() ? nullptr : &*kind;
}

// With `other`, the table of the opposite choice: a name found there asks for
// what the default does already (keeping GPS), so it is taken, changes
// nothing, and `note` says so.
Expected<KindChoice> choose(std::span<const KindName> table, std::span<const KindName> other,
                            std::string_view list, const Options& options) {
    Options chosen = options;
    std::string note;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view name = list.substr(start, comma - start);
        const KindName* kind = find(table, name);
        const KindName* opposite = kind == nullptr ? find(other, name) : nullptr;
        if (opposite != nullptr) {
            const std::string_view known = opposite->name;
            note.append(note.empty() ? "" : "; ")
                .append(known)
                .append(" is kept by default (--drop ")
                .append(known)
                .append(" leaves it out)");
        } else if (kind == nullptr) {
            return Fault(kNotTaken, (name.empty() ? std::string("empty kind")
                                                  : "unknown kind " + quoted(name)) +
                                        " (kinds: " + namesOf(table) + ")");
        } else {
            chosen.*(kind->first) = true;
            for (bool Options::*also : {kind->second, kind->third}) {
                if (also != nullptr) {
                    chosen.*also = true;
                }
            }
        }
        if (comma == list.size()) {
            break;
        }
        start = comma + 1;
    }
    return KindChoice{chosen, std::move(note)};
}

// The public form: the choice's failure becomes `reason`.
bool chosenInto(Expected<KindChoice> choice, Options& options, std::string& reason) {
    if (!choice.ok()) {
        reason = choice.fault().message();
        return false;
    }
    options = choice->options;
    reason = std::move(choice->note);
    return true;
}

}  // namespace

Expected<KindChoice> keptKindsChosen(std::string_view list, const Options& options) {
    return choose(kKept, kDropped, list, options);
}

Expected<KindChoice> droppedKindsChosen(std::string_view list, const Options& options) {
    return choose(kDropped, {}, list, options);
}

bool chooseKept(std::string_view list, Options& options, std::string& reason) {
    return chosenInto(keptKindsChosen(list, options), options, reason);
}

bool chooseDropped(std::string_view list, Options& options, std::string& reason) {
    return chosenInto(droppedKindsChosen(list, options), options, reason);
}

std::vector<std::string> keptKindNames() {
    return listOf(kKept);
}

std::vector<std::string> droppedKindNames() {
    return listOf(kDropped);
}

}  // namespace jpegnorm
