#include "app/left_out.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "normalize/drop_report.h"

namespace jpegnorm {

namespace {

struct Words {
    std::string_view key;   // a --keep kind, or a plain name of the report
    std::string_view one;   // for one file
    std::string_view many;  // in the summary, "... from <n> files"
};

// The kinds of --keep in the order the summary names them: what people miss
// most first.
constexpr Words kKeptWords[] = {
    {kKeptByIptc, "IPTC", "IPTC (captions, keywords)"},
    {kKeptByXmp, "XMP", "XMP"},
    {kKeptByThumbnail, "thumbnail", "thumbnails"},
    {kKeptByComment, "comment", "comments"},
    {kKeptByApp, "other application data", "other application data"},
};

// Plain names that read better otherwise; any other is used as it stands.
constexpr Words kNamedWords[] = {
    {"Exif", "second Exif segment", "second Exif segments"},
    {"MakerNote", "MakerNote", "MakerNotes"},
    {"serial number", "serial numbers", "serial numbers"},
    {"owner name", "owner name", "owner names"},
};

// What holds nothing anyone looks for: bytes between segments, and the colour
// markers, which go only where no decoder needs them.
constexpr std::string_view kUnnamed[] = {"stray bytes", "JFIF", "Adobe"};

// The group a dropped kind is named under: its --keep kind, or its name.
std::string_view keyOf(const Dropped& d) {
    return d.keptBy.empty() ? std::string_view(d.name) : std::string_view(d.keptBy);
}

const Words* wordsOf(std::string_view key, bool kept) {
    for (const Words& words :
         kept ? std::span<const Words>(kKeptWords) : std::span<const Words>(kNamedWords)) {
        if (words.key == key) {
            return &words;
        }
    }
    return nullptr;
}

// Where the group stands among the kinds of --keep; after them otherwise.
std::size_t rankOf(std::string_view key, bool kept) {
    if (const Words* words = kept ? wordsOf(key, true) : nullptr) {
        return static_cast<std::size_t>(words - kKeptWords);
    }
    return std::size(kKeptWords);
}

struct Group {
    std::string key;
    bool kept;
};

// The groups of one file's list, each once, in the summary's order.
std::vector<Group> groupsOf(const std::vector<Dropped>& dropped) {
    std::vector<Group> groups;
    for (const Dropped& d : dropped) {
        if (std::find(std::begin(kUnnamed), std::end(kUnnamed), d.name) != std::end(kUnnamed)) {
            continue;
        }
        const std::string_view key = keyOf(d);
        if (d.name.empty() || std::any_of(groups.begin(), groups.end(),
                                          [&](const Group& g) { return g.key == key; })) {
            continue;
        }
        groups.push_back({std::string(key), !d.keptBy.empty()});
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        return rankOf(a.key, a.kept) < rankOf(b.key, b.kept);
    });
    return groups;
}

std::string wordFor(const Group& group, bool many) {
    if (const Words* words = wordsOf(group.key, group.kept)) {
        return std::string(many ? words->many : words->one);
    }
    return group.key;
}

// "--keep iptc,xmp": the kinds that keep what went; empty when none does.
std::string keepOption(const std::vector<std::string>& kinds) {
    std::string option;
    for (const std::string& kind : kinds) {
        option += option.empty() ? "--keep " : ",";
        option += kind;
    }
    return option;
}

}  // namespace

std::string leftOutText(const std::vector<Dropped>& dropped, bool wouldLeave) {
    const std::vector<Group> groups = groupsOf(dropped);
    if (groups.empty()) {
        return {};
    }
    std::string text = wouldLeave ? "would leave out " : "left out ";
    std::vector<std::string> kinds;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        text += (i > 0 ? ", " : "") + wordFor(groups[i], false);
        if (groups[i].kept) {
            kinds.push_back(groups[i].key);
        }
    }
    if (!kinds.empty()) {
        text += " (" + keepOption(kinds) + ")";
    }
    return text;
}

bool leftOutDescriptions(const std::vector<Dropped>& dropped) {
    return std::any_of(dropped.begin(), dropped.end(), [](const Dropped& d) {
        return d.keptBy == kKeptByIptc || d.keptBy == kKeptByXmp;
    });
}

void LeftOutTally::add(const std::vector<Dropped>& dropped) {
    for (const Group& group : groupsOf(dropped)) {
        auto count = std::find_if(counts_.begin(), counts_.end(), [&](const Count& c) {
            return (c.keptBy.empty() ? c.name : c.keptBy) == group.key;
        });
        if (count == counts_.end()) {
            counts_.push_back({group.kept ? wordFor(group, true) : group.key,
                               group.kept ? group.key : std::string(), 0});
            count = counts_.end() - 1;
        }
        ++count->files;
    }
}

std::vector<LeftOutTally::Count> LeftOutTally::counts() const {
    std::vector<Count> counts = counts_;
    std::stable_sort(counts.begin(), counts.end(), [](const Count& a, const Count& b) {
        return rankOf(a.keptBy, !a.keptBy.empty()) < rankOf(b.keptBy, !b.keptBy.empty());
    });
    return counts;
}

std::string LeftOutTally::text(bool wouldLeave) const {
    const std::vector<Count> counts = this->counts();
    if (counts.empty()) {
        return {};
    }
    std::string text = wouldLeave ? "would leave out " : "left out ";
    std::vector<std::string> kinds;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const Count& c = counts[i];
        std::string name = c.name;
        if (c.keptBy.empty()) {
            const Group group{c.name, false};
            name = wordFor(group, true);
        }
        text += (i > 0 ? ", " : "") + name + " from " + std::to_string(c.files) +
                (i == 0 ? (c.files == 1 ? " file" : " files") : "");
        if (!c.keptBy.empty()) {
            kinds.push_back(c.keptBy);
        }
    }
    if (!kinds.empty()) {
        text += "; " + keepOption(kinds) + (kinds.size() == 1 ? " keeps it" : " keeps them");
    }
    return text;
}

}  // namespace jpegnorm
