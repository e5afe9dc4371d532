#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jpegnorm {

// Independent readers used as the judges of the corpus properties.

// One tag as exiftool reports it: group (IFD0, ExifIFD, GPS, InteropIFD,
// IFD1, ...) and name, with its value in machine form (-n, C escapes).
struct TagValue {
    std::string group;
    std::string name;
    std::string value;
};

// Every tag exiftool reads from `path`, duplicates included, in its order.
// Empty when exiftool is missing or fails.
std::vector<TagValue> exiftoolTags(const std::string& path);

// The tags exiftool counts as MakerNotes (its family 0 group), grouped by
// maker (family 1: Canon, Nikon, ...), in the form of exiftoolTags.
std::vector<TagValue> exiftoolMakerNoteTags(const std::string& path);

// The bytes exiftool extracts for `tag` (-b: ICC_Profile, MPImage2, ...);
// empty when there are none or exiftool is missing.
std::string exiftoolBinary(const std::string& path, const std::string& tag);

// The tags of the given groups as a map "Group:Name" -> values in order.
std::map<std::string, std::vector<std::string>> tagsOfGroups(
    const std::vector<TagValue>& tags, const std::vector<std::string>& groups);

// The decoded image as djpeg writes it (PPM or PGM), or nothing when djpeg
// is missing or cannot decode the file.
std::optional<std::string> decodePixels(const std::string& path);

// What djpeg makes of a file: its exit status (0 clean, 2 decoded with
// warnings), the image (PPM or PGM) and what it printed on standard error.
// Nothing when djpeg is missing.
struct Decoded {
    int status = -1;
    std::string pixels;
    std::string warnings;
};
std::optional<Decoded> decodeWithDjpeg(const std::string& path);

// djpeg's warning for a file cut short (libjpeg JWRN_JPEG_EOF).
inline constexpr const char* kPrematureEnd = "Premature end of JPEG file";

// True when djpeg decodes the file with no other warning than that it ends
// early, so that the image it had is there to compare.
bool decodesCutShort(const Decoded& decoded);

}  // namespace jpegnorm
