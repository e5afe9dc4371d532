/*
 * Runs exiftool and djpeg as separate programs and turns what they print into values the tests can
 * compare. Each function that runs one asks checkerPath for it first and returns its empty result
 * when there is none. Tag listings are parsed line by line into TagValue entries, from which
 * tagsOfGroups selects; the djpeg functions return the image from standard output.
 */
#include "checkers.h"

#include <algorithm>
#include <sstream>

#include "test_support.h"

namespace jpegnorm {

namespace {

// A missing program, a failed run and a file without such tags all give an empty list, so a caller
// that must tell them apart has to ask checkerPath itself.
std::vector<TagValue> exiftoolTagsOf(const std::string& path, const std::string& selection) {
    std::vector<TagValue> tags;
    const std::string exiftool = checkerPath("exiftool");
    if (exiftool.empty()) {
        return tags;
    }
    // -args: one "-Group:Name=value" line per tag; -ec keeps values on one line.
    std::vector<std::string> args = {exiftool, "-args", "-G1", "-a", "-u", "-n", "-ec"};
    if (!selection.empty()) {
        args.push_back(selection);
    }
    args.push_back(path);
    ProcessResult result = runProcess(args);
    if (result.status != 0) {
        return tags;
    }
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() < 2 || line[0] != '-') {
            continue;
        }
        const std::size_t colon = line.find(':');
        const std::size_t equals = line.find('=');
        // A colon behind the equals sign belongs to the value, as in "-Name=a:b", and such a line
        // has no group.
        if (colon == std::string::npos || equals == std::string::npos || colon > equals) {
            continue;
        }
        // For "-IFD0:Make=X" the colon is at 5 and the equals sign at 10: the group is 4
        // characters from 1, the name 4 from 6.
        tags.push_back({line.substr(1, colon - 1), line.substr(colon + 1, equals - colon - 1),
                        line.substr(equals + 1)});
    }
    return tags;
}

}  // namespace

std::vector<TagValue> exiftoolTags(const std::string& path) {
    return exiftoolTagsOf(path, "");
}

std::vector<TagValue> exiftoolMakerNoteTags(const std::string& path) {
    return exiftoolTagsOf(path, "-MakerNotes:all");
}

std::string exiftoolBinary(const std::string& path, const std::string& tag) {
    const std::string exiftool = checkerPath("exiftool");
    if (exiftool.empty()) {
        return "";
    }
    ProcessResult result = runProcess({exiftool, "-b", "-" + tag, path});
    return result.status == 0 ? result.out : "";
}

std::map<std::string, std::vector<std::string>> tagsOfGroups(
    const std::vector<TagValue>& tags, const std::vector<std::string>& groups) {
    std::map<std::string, std::vector<std::string>> selected;
    for (const TagValue& tag : tags) {
        if (std::find(groups.begin(), groups.end(), tag.group) != groups.end()) {
            // Repeated tags share one key and keep their order, so a lost duplicate shows in a
            // comparison.
            selected[tag.group + ":" + tag.name].push_back(tag.value);
        }
    }
    return selected;
}

std::optional<std::string> decodePixels(const std::string& path) {
    const std::string djpeg = checkerPath("djpeg");
    if (djpeg.empty()) {
        return std::nullopt;
    }
    ProcessResult result = runProcess({djpeg, "-ppm", path});
    // Status 2, an image with warnings, gives nothing here; decodeWithDjpeg keeps it.
    if (result.status != 0 || result.out.empty()) {
        return std::nullopt;
    }
    return result.out;
}

std::optional<Decoded> decodeWithDjpeg(const std::string& path) {
    const std::string djpeg = checkerPath("djpeg");
    if (djpeg.empty()) {
        return std::nullopt;
    }
    ProcessResult result = runProcess({djpeg, "-ppm", path});
    return Decoded{result.status, result.out, result.err};
}

bool decodesCutShort(const Decoded& decoded) {
    // libjpeg prints each warning on a line of its own.
    const std::string expected = std::string(kPrematureEnd) + "\n";
    // The whole text must match, so a second warning line of any kind makes this false.
    return decoded.status == 2 && !decoded.pixels.empty() && decoded.warnings == expected;
}

}  // namespace jpegnorm
