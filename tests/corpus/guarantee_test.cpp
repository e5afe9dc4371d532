// The guarantee over real camera files, judged by independent readers: the
// output decodes to the input's pixels (djpeg), keeps every IFD0, Exif, GPS
// and Interoperability tag, every MakerNote tag, the ICC profile's bytes,
// the second image of a multi-picture file, a thermal camera's raw image and
// FLIR tags, depth maps and original images carried in XMP, and the extended
// XMP of every packet it keeps (exiftool), has the normalised shape (a marker
// walk written here), and a second run changes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "checkers.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

// ---- An independent marker walk (T.81 B.1) ---------------------------------

struct Segment {
    std::uint8_t marker;
    Bytes body;  // empty for markers without a length field
};

bool standsAlone(std::uint8_t marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);  // TEM, RSTn, SOI, EOI
}

// The marker segments of a file, up to EOI; the entropy-coded data after an
// SOS is passed over up to the next marker that is not FF 00 or RSTn.
std::vector<Segment> segmentsOf(const Bytes& file) {
    std::vector<Segment> segments;
    std::size_t i = 2;
    while (i + 1 < file.size()) {
        if (file[i] != 0xFF) {
            ++i;  // entropy-coded data or stray bytes
            continue;
        }
        const std::uint8_t marker = file[i + 1];
        if (marker == 0x00 || marker == 0xFF) {
            i += marker == 0x00 ? 2 : 1;
            continue;
        }
        // A second SOI in damaged scan data starts bytes of another stream
        // (djpeg stops there: "two SOI markers"); they are not this file's
        // segments.
        if (marker == 0xD8) {
            break;
        }
        if (standsAlone(marker)) {
            segments.push_back({marker, {}});
            i += 2;
            if (marker == 0xD9) {
                break;
            }
            continue;
        }
        if (i + 3 >= file.size()) {
            break;
        }
        const std::size_t length = static_cast<std::size_t>(file[i + 2] << 8 | file[i + 3]);
        const std::size_t end = std::min(file.size(), i + 2 + length);
        segments.push_back({marker, Bytes(file.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                          file.begin() + static_cast<std::ptrdiff_t>(end))});
        i = end;
    }
    return segments;
}

bool isExifApp1(const Segment& s) {
    static const Bytes kExifIdentifier = {'E', 'x', 'i', 'f', 0, 0};
    return s.marker == 0xE1 && s.body.size() >= kExifIdentifier.size() &&
           std::equal(kExifIdentifier.begin(), kExifIdentifier.end(), s.body.begin());
}

// File position of the TIFF header of the first Exif APP1 before the first
// scan, or -1.
long tiffHeaderPosition(const Bytes& file) {
    std::size_t i = 2;
    while (i + 4 <= file.size() && file[i] == 0xFF) {
        const std::uint8_t marker = file[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (standsAlone(marker)) {
            i += 2;
            continue;
        }
        const std::size_t length = static_cast<std::size_t>(file[i + 2] << 8 | file[i + 3]);
        const Segment s{marker, Bytes(file.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                      file.begin() + static_cast<std::ptrdiff_t>(
                                                         std::min(file.size(), i + 2 + length)))};
        if (isExifApp1(s)) {
            return static_cast<long>(i + 4 + 6);
        }
        if (marker == 0xDA) {
            break;
        }
        i += 2 + length;
    }
    return -1;
}

int countOf(const std::vector<Segment>& segments, std::uint8_t marker) {
    return static_cast<int>(std::count_if(segments.begin(), segments.end(),
                                          [&](const Segment& s) { return s.marker == marker; }));
}

// True when every DQT (or DHT) segment stands before the first SOS and no
// table (DQT: Tq; DHT: Tc, Th) is defined twice: then one segment can hold
// them all without any scan seeing other tables.
bool tablesCanMerge(const std::vector<Segment>& segments, std::uint8_t kind) {
    std::set<int> defined;
    bool afterScan = false;
    for (const Segment& s : segments) {
        afterScan = afterScan || s.marker == 0xDA;
        if (s.marker != kind) {
            continue;
        }
        if (afterScan) {
            return false;
        }
        std::size_t i = 0;
        while (i < s.body.size()) {
            const int id = s.body[i];
            std::size_t size = 0;
            if (kind == 0xDB) {
                size = 1 + ((id >> 4) == 0 ? 64u : 128u);
            } else {
                if (i + 17 > s.body.size()) {
                    return false;
                }
                size = 17;
                for (std::size_t k = 1; k <= 16; ++k) {
                    size += s.body[i + k];
                }
            }
            if (!defined.insert(id).second) {
                return false;
            }
            i += size;
        }
        if (i != s.body.size()) {
            return false;
        }
    }
    return true;
}

// ---- The judges ------------------------------------------------------------

// The pixels of a file djpeg decodes cleanly or with only the warning that
// it ends early.
std::optional<std::string> decodeCleanOrCutShort(const std::string& path) {
    std::optional<Decoded> decoded = decodeWithDjpeg(path);
    if (!decoded || !(decoded->status == 0 || decodesCutShort(*decoded))) {
        return std::nullopt;
    }
    return decoded->pixels;
}

// True when `line` is what printf makes of `format`, whose conversions are
// %d (a decimal number), %02X (two upper-case hexadecimal digits) and %s.
bool matchesFormat(const std::string& line, const std::string& format) {
    std::size_t l = 0, f = 0;
    auto take = [&](auto accepts, std::size_t least, std::size_t most) {
        std::size_t n = 0;
        while (l < line.size() && n < most && accepts(line[l])) {
            ++l, ++n;
        }
        return n >= least;
    };
    while (f < format.size()) {
        if (format.compare(f, 2, "%d") == 0) {
            if (!take([](char c) { return std::isdigit(static_cast<unsigned char>(c)); }, 1, 10)) {
                return false;
            }
            f += 2;
        } else if (format.compare(f, 4, "%02X") == 0) {
            if (!take(
                    [](char c) {
                        return std::isdigit(static_cast<unsigned char>(c)) ||
                               (c >= 'A' && c <= 'F');
                    },
                    2, 2)) {
                return false;
            }
            f += 4;
        } else if (format.compare(f, 2, "%s") == 0) {
            // The rest of the format must match the end of the line.
            const std::string rest = format.substr(f + 2);
            return line.size() - l >= rest.size() &&
                   line.compare(line.size() - rest.size(), rest.size(), rest) == 0;
        } else if (l < line.size() && line[l] == format[f]) {
            ++l, ++f;
        } else {
            return false;
        }
    }
    return l == line.size();
}

// The messages of the scanner and the frame header that reject an input;
// the EXIF parser's byte-order warning and warnings about the input `path`
// (a flawed EXIF entry left out) may come before them.
bool isKnownRejection(const std::string& err, const std::string& path) {
    static const char* const kRejections[] = {
        "SOI not found!", "error(1)",       "error(2) - 0xFF%02X", "error(3)",
        "error(4)",       "SOF end error!", "SOF end error(%d)",   "Too many components(%d)",
        "Wrong ID(%d)!",
    };
    int rejections = 0;
    std::size_t start = 0;
    while (start < err.size()) {
        const std::size_t end = err.find('\n', start);
        if (end == std::string::npos) {
            return false;
        }
        const std::string line = err.substr(start, end - start);
        if (std::any_of(std::begin(kRejections), std::end(kRejections),
                        [&](const char* format) { return matchesFormat(line, format); })) {
            ++rejections;
        } else if (!matchesFormat(line, "Warning: Wrong endian type('%s')!!") &&
                   !line.starts_with("warning: " + path + ": ")) {
            return false;
        }
        start = end + 1;
    }
    return rejections > 0;
}

// Tags whose value is an offset into the TIFF structure the tool lays out
// afresh (TIFF 6.0 section 2, Exif 2.32 4.6.3): they change by design.
const std::set<std::string> kOffsetTags = {"ExifOffset", "GPSInfo", "InteropOffset"};
// The Exif pixel dimensions, which take the frame's size.
const char* const kWidthTag = "ExifIFD:ExifImageWidth";
const char* const kHeightTag = "ExifIFD:ExifImageHeight";

std::string nameOf(const std::string& key) {
    return key.substr(key.find(':') + 1);
}

std::string firstValue(const std::vector<TagValue>& tags, const std::string& group,
                       const std::string& name) {
    for (const TagValue& tag : tags) {
        if (tag.group == group && tag.name == name) {
            return tag.value;
        }
    }
    return "";
}

// MakerNote tags whose value exiftool reports as a position in the file
// (the stored offset plus the position of the TIFF header): they follow the
// Exif data when earlier segments go, the stored offset itself stays.
bool isFilePosition(const std::string& name) {
    return name.ends_with("Start") || name.ends_with("Offset") || name.ends_with("Offsets");
}

std::optional<long> numberOf(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

bool shiftedBy(const std::string& before, const std::string& after, long shift) {
    const auto a = numberOf(before), b = numberOf(after);
    return a && b && *b - *a == shift;
}

// The tag that gives the size of what a file-position tag names
// (PreviewImageStart: PreviewImageLength, ThumbnailOffset: ThumbnailLength).
std::string lengthTagOf(const std::string& key) {
    for (const char* suffix : {"Start", "Offset"}) {
        if (key.ends_with(suffix)) {
            return key.substr(0, key.size() - std::strlen(suffix)) + "Length";
        }
    }
    return "";
}

// True when the `length` bytes at position `a` of `input` stand at position
// `b` of `output`: the data a moved offset names is found where it now says.
bool sameBytesAt(const Bytes& input, long a, const Bytes& output, long b, long length) {
    if (a < 0 || b < 0 || length <= 0 || static_cast<std::size_t>(a + length) > input.size() ||
        static_cast<std::size_t>(b + length) > output.size()) {
        return false;
    }
    return std::equal(input.begin() + a, input.begin() + a + length, output.begin() + b);
}

struct Verdict {
    std::string file;
    bool accepted = false;
    bool knownRejection = false;
    bool rejectedButDecodable = false;  // djpeg decodes a rejected file cleanly
    std::string message;
    bool normalised = false;  // the output carries the EXIF segment
    bool decodable = false;
    bool pixels = false;
    bool tags = false;
    bool dimensionsChecked = false;
    bool dimensions = false;
    bool shape = false;
    bool tablesChecked = false;
    bool tables = false;
    bool idempotent = false;
    bool makerNotesChecked = false;
    bool makerNotes = false;
    bool iccChecked = false;
    bool icc = false;
    bool mpImageChecked = false;
    bool mpImage = false;
    bool thermalChecked = false;  // RawThermalImage and the FLIR calibration
    bool thermal = false;
    bool depthChecked = false;  // DepthImage, ConfidenceMap, ImageData
    bool depth = false;
    bool extendedXmpChecked = false;  // the extension of every packet kept
    bool extendedXmp = false;
    std::vector<std::string> misses;
};

// Every MakerNote tag exiftool reads in the input reads back with its value;
// one that is a file position moves exactly as the TIFF header did.
void judgeMakerNotes(const std::string& path, const std::string& out, const Bytes& input,
                     const Bytes& output, Verdict& v) {
    const std::vector<TagValue> inTags = exiftoolMakerNoteTags(path);
    if (inTags.empty()) {
        return;
    }
    v.makerNotesChecked = true;
    const std::vector<TagValue> outTags = exiftoolMakerNoteTags(out);
    const long shift = tiffHeaderPosition(output) - tiffHeaderPosition(input);
    std::map<std::string, std::vector<std::string>> before, after;
    for (const TagValue& t : inTags) {
        before[t.group + ":" + t.name].push_back(t.value);
    }
    for (const TagValue& t : outTags) {
        after[t.group + ":" + t.name].push_back(t.value);
    }
    v.makerNotes = true;
    for (const auto& [key, values] : before) {
        const auto found = after.find(key);
        bool same = found != after.end() && found->second == values;
        // A file position: the stored offset is unchanged when it moved as
        // the TIFF header did; one that counts from inside a MakerNote that
        // had to move moves with it, and then the bytes it names (as many as
        // its length tag says) must stand where it now points.
        if (!same && found != after.end() && isFilePosition(nameOf(key)) &&
            found->second.size() == values.size()) {
            const auto lengths = before.find(lengthTagOf(key));
            same = true;
            for (std::size_t i = 0; i < values.size(); ++i) {
                const auto length = lengths != before.end() && i < lengths->second.size()
                                        ? numberOf(lengths->second[i])
                                        : std::nullopt;
                const auto a = numberOf(values[i]), b = numberOf(found->second[i]);
                same = same && (shiftedBy(values[i], found->second[i], shift) ||
                                (a && b && length && sameBytesAt(input, *a, output, *b, *length)));
            }
        }
        if (!same) {
            v.makerNotes = false;
            v.misses.push_back("MakerNote tag " + key + " lost or changed");
        }
    }
}

// The colour profile and the second image of a multi-picture file come back
// byte for byte.
void judgeBinary(const std::string& path, const std::string& out, const char* tag, bool& checked,
                 bool& same, Verdict& v) {
    const std::string before = exiftoolBinary(path, tag);
    if (before.empty()) {
        return;
    }
    checked = true;
    same = exiftoolBinary(out, tag) == before;
    if (!same) {
        v.misses.push_back(std::string(tag) + " differs");
    }
}

// A thermal camera's radiometric image comes back byte for byte, and every
// tag of its FLIR record (the calibration: Planck constants, emissivity,
// distances, temperatures) with its value.
void judgeThermal(const std::string& path, const std::string& out,
                  const std::vector<TagValue>& inTags, const std::vector<TagValue>& outTags,
                  Verdict& v) {
    bool rawSame = true;
    judgeBinary(path, out, "RawThermalImage", v.thermalChecked, rawSame, v);
    const auto before = tagsOfGroups(inTags, {"FLIR"}), after = tagsOfGroups(outTags, {"FLIR"});
    if (before.empty()) {
        v.thermal = rawSame;
        return;
    }
    v.thermalChecked = true;
    v.thermal = rawSame && before == after;
    if (before != after) {
        v.misses.push_back("FLIR tags lost or changed");
    }
}

// Depth maps and original images carried in XMP (GDepth:Data, GDepth:Confidence
// (exiftool 12 names it Confidence, later versions ConfidenceMap),
// GImage:Data) come back byte for byte.
void judgeDepth(const std::string& path, const std::string& out, Verdict& v) {
    v.depth = true;
    for (const char* tag : {"DepthImage", "Confidence", "ConfidenceMap", "ImageData"}) {
        bool checked = false, same = false;
        judgeBinary(path, out, tag, checked, same, v);
        v.depthChecked = v.depthChecked || checked;
        v.depth = v.depth && (!checked || same);
    }
}

// XMP Specification Part 3, 1.1.3.1: the extension segments of one GUID
// (identifier, GUID, full length, offset, portion), in file order.
std::map<std::string, std::vector<Bytes>> xmpExtensionsOf(const std::vector<Segment>& segments) {
    static const std::string kId("http://ns.adobe.com/xmp/extension/\0", 35);
    std::map<std::string, std::vector<Bytes>> extensions;
    for (const Segment& s : segments) {
        if (s.marker == 0xE1 && s.body.size() >= kId.size() + 40 &&
            std::equal(kId.begin(), kId.end(), s.body.begin())) {
            const std::string guid(s.body.begin() + 35, s.body.begin() + 67);
            extensions[guid].push_back(s.body);
        }
    }
    return extensions;
}

// Every packet the output keeps that names an extended packet
// (xmpNote:HasExtendedXMP) has all of its extension segments, as the input
// had them; and every XMP tag exiftool reads in the output (the extension's
// included) reads the same in the input.
void judgeExtendedXmp(const std::vector<Segment>& in, const std::vector<Segment>& result,
                      const std::vector<TagValue>& inTags, const std::vector<TagValue>& outTags,
                      Verdict& v) {
    std::vector<std::string> named;
    for (const TagValue& t : outTags) {
        if (t.group == "XMP-xmpNote" && t.name == "HasExtendedXMP") {
            named.push_back(t.value);
        }
    }
    if (named.empty()) {
        return;
    }
    v.extendedXmpChecked = true;
    v.extendedXmp = true;
    const auto before = xmpExtensionsOf(in), after = xmpExtensionsOf(result);
    for (const std::string& guid : named) {
        const auto a = before.find(guid), b = after.find(guid);
        if (a == before.end() || b == after.end() || a->second != b->second) {
            v.extendedXmp = false;
            v.misses.push_back("extended XMP " + guid + " incomplete or changed");
        }
    }
    std::vector<std::string> groups;
    for (const TagValue& t : outTags) {
        if (t.group.starts_with("XMP-")) {
            groups.push_back(t.group);
        }
    }
    if (tagsOfGroups(inTags, groups) != tagsOfGroups(outTags, groups)) {
        v.extendedXmp = false;
        v.misses.push_back("XMP tags kept differ from the input's");
    }
}

void judge(const std::string& path, const std::string& work, Verdict& v) {
    v.file = path;
    const std::string out = work + "/out.jpg", again = work + "/again.jpg";
    // Each file its own outputs: an output of another file is not replaced.
    std::remove(out.c_str());
    std::remove(again.c_str());
    const ProcessResult run = runProcess({toolPath("jpegnorm"), path, out});
    if (run.status != 0) {
        v.message = run.err;
        v.knownRejection = run.status == 2 && !fileExists(out) && isKnownRejection(run.err, path);
        // A file cut short that djpeg decodes with only "Premature end of JPEG
        // file" must be accepted too.
        v.rejectedButDecodable = decodeCleanOrCutShort(path).has_value();
        return;
    }
    v.accepted = true;
    const Bytes input = readFile(path), output = readFile(out);
    const std::vector<Segment> in = segmentsOf(input), result = segmentsOf(output);
    // The walk starts behind SOI: a normalised file has its one Exif APP1
    // first (an XMP APP1 describing a gain map may follow it).
    v.normalised =
        std::count_if(result.begin(), result.end(), isExifApp1) == 1 && isExifApp1(result.front());

    // Pixels; of a file cut short, the image djpeg makes of what it holds.
    const std::optional<std::string> want = decodeCleanOrCutShort(path);
    v.decodable = want.has_value();
    if (v.decodable) {
        v.pixels = decodeCleanOrCutShort(out) == want;
        if (!v.pixels) {
            v.misses.push_back("pixels differ");
        }
    }

    // Tags, and the pixel dimensions.
    const std::vector<TagValue> inTags = exiftoolTags(path), outTags = exiftoolTags(out);
    const std::vector<std::string> groups = {"IFD0", "ExifIFD", "GPS", "InteropIFD"};
    auto before = tagsOfGroups(inTags, groups), after = tagsOfGroups(outTags, groups);
    for (auto* map : {&before, &after}) {
        std::erase_if(*map, [](const auto& item) { return kOffsetTags.count(nameOf(item.first)); });
    }
    // A frame whose height a DNL segment gives (Y = 0) sets neither, nor
    // does a file without a frame header before its EOI.
    const auto sized = [&](const char* name) {
        const std::string value = firstValue(outTags, "File", name);
        return !value.empty() && value != "0";
    };
    const bool frameSized = sized("ImageWidth") && sized("ImageHeight");
    for (const char* key : {kWidthTag, kHeightTag}) {
        if (!before.count(key)) {
            continue;
        }
        v.dimensionsChecked = true;
        const std::string frameSize =
            firstValue(outTags, "File", key == kWidthTag ? "ImageWidth" : "ImageHeight");
        const std::string expected = v.normalised && frameSized ? frameSize : before[key].front();
        const bool ok = after.count(key) && after[key] == std::vector<std::string>{expected};
        v.dimensions = (v.dimensions || key == kWidthTag) && ok;
        if (!ok) {
            v.misses.push_back(std::string(key) + " is not " + expected);
        }
        before.erase(key);
        after.erase(key);
    }
    v.dimensions = v.dimensions || !v.dimensionsChecked;
    v.tags = before == after;
    if (!v.tags) {
        for (const auto& [key, values] : before) {
            if (!after.count(key) || after[key] != values) {
                v.misses.push_back("tag " + key + " lost or changed");
            }
        }
        for (const auto& [key, values] : after) {
            if (!before.count(key)) {
                v.misses.push_back("tag " + key + " appeared");
            }
        }
    }

    // Shape: no IFD1, no thumbnail, no APP13; merged tables where they can be.
    const bool noIfd1 = std::none_of(outTags.begin(), outTags.end(), [](const TagValue& t) {
        return t.group == "IFD1" || t.name == "ThumbnailImage";
    });
    v.shape = !v.normalised || (noIfd1 && countOf(result, 0xED) == 0);
    if (!v.shape) {
        v.misses.push_back("IFD1, thumbnail or APP13 left");
    }
    v.tablesChecked = v.normalised;
    v.tables = true;
    for (std::uint8_t kind : {std::uint8_t{0xDB}, std::uint8_t{0xC4}}) {
        if (v.normalised && countOf(in, kind) > 0 && tablesCanMerge(in, kind) &&
            countOf(result, kind) != 1) {
            v.tables = false;
            v.misses.push_back(kind == 0xDB ? "DQT not merged" : "DHT not merged");
        }
    }

    judgeMakerNotes(path, out, input, output, v);
    judgeBinary(path, out, "ICC_Profile", v.iccChecked, v.icc, v);
    judgeBinary(path, out, "MPImage2", v.mpImageChecked, v.mpImage, v);
    judgeThermal(path, out, inTags, outTags, v);
    judgeDepth(path, out, v);
    judgeExtendedXmp(in, result, inTags, outTags, v);

    // A second run.
    const ProcessResult second = runProcess({toolPath("jpegnorm"), out, again});
    v.idempotent = second.status == 0 && readFile(again) == output;
    if (!v.idempotent) {
        v.misses.push_back("a second run changes the output");
    }
}

TEST(CorpusGuaranteeTest, EveryAcceptedFileKeepsItsImageAndTags) {
    for (const char* checker : {"djpeg", "exiftool"}) {
        if (checkerPath(checker).empty()) {
            if (inCi()) {
                FAIL() << checker << " is missing";
            }
            GTEST_SKIP() << checker << " is missing: the corpus guarantee is not checked";
        }
    }
    const std::vector<std::string> files = corpusFiles();
    JPEGNORM_NEED_CORPUS(files);

    std::vector<Verdict> verdicts(files.size());
    std::atomic<std::size_t> next{0};
    const unsigned workers = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    std::vector<std::unique_ptr<TempDir>> dirs;
    for (unsigned w = 0; w < workers; ++w) {
        dirs.push_back(std::make_unique<TempDir>());
    }
    for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back([&, w] {
            for (std::size_t i = next++; i < files.size(); i = next++) {
                judge(files[i], dirs[w]->path(), verdicts[i]);
            }
        });
    }
    for (std::thread& t : pool) {
        t.join();
    }

    int rejectedButDecodable = 0;
    int accepted = 0, rejected = 0, known = 0, decodable = 0, pixels = 0, tags = 0, dimsChecked = 0,
        dims = 0, normalised = 0, shape = 0, tables = 0, idempotent = 0, makerNotesChecked = 0,
        makerNotes = 0, iccChecked = 0, icc = 0, mpChecked = 0, mp = 0, thermalChecked = 0,
        thermal = 0, depthChecked = 0, depth = 0, extendedChecked = 0, extended = 0;
    for (const Verdict& v : verdicts) {
        if (!v.accepted) {
            ++rejected;
            known += v.knownRejection;
            std::printf("rejected %s (djpeg decodes it cleanly: %s): %s", v.file.c_str(),
                        v.rejectedButDecodable ? "yes" : "no", v.message.c_str());
            rejectedButDecodable += v.rejectedButDecodable;
            EXPECT_FALSE(v.rejectedButDecodable)
                << v.file << " is rejected though djpeg decodes it without a warning";
            EXPECT_TRUE(v.knownRejection) << v.file << " rejected with an unknown message or "
                                          << "status:\n"
                                          << v.message;
            continue;
        }
        ++accepted;
        decodable += v.decodable;
        pixels += v.pixels;
        tags += v.tags;
        dimsChecked += v.dimensionsChecked;
        dims += v.dimensionsChecked && v.dimensions;
        normalised += v.normalised;
        shape += v.normalised && v.shape;
        tables += v.normalised && v.tables;
        idempotent += v.idempotent;
        makerNotesChecked += v.makerNotesChecked;
        makerNotes += v.makerNotesChecked && v.makerNotes;
        iccChecked += v.iccChecked;
        icc += v.iccChecked && v.icc;
        mpChecked += v.mpImageChecked;
        mp += v.mpImageChecked && v.mpImage;
        thermalChecked += v.thermalChecked;
        thermal += v.thermalChecked && v.thermal;
        depthChecked += v.depthChecked;
        depth += v.depthChecked && v.depth;
        extendedChecked += v.extendedXmpChecked;
        extended += v.extendedXmpChecked && v.extendedXmp;
        for (const std::string& miss : v.misses) {
            ADD_FAILURE() << v.file << ": " << miss;
        }
        if (!v.decodable) {
            std::printf("not decodable by djpeg, pixels not compared: %s\n", v.file.c_str());
        }
    }
    std::printf("accepted: %d of %zu; rejected with a known message: %d of %d\n", accepted,
                files.size(), known, rejected);
    std::printf("rejected but decoded cleanly by djpeg: %d\n", rejectedButDecodable);
    std::printf("pixels identical: %d of %d (decodable inputs)\n", pixels, decodable);
    std::printf("tags equal: %d of %d\n", tags, accepted);
    std::printf("pixel dimensions as the frame's: %d of %d\n", dims, dimsChecked);
    std::printf("no IFD1, thumbnail or APP13: %d of %d (normalised)\n", shape, normalised);
    std::printf("one DQT and one DHT where the tables allow: %d of %d\n", tables, normalised);
    std::printf("second run identical: %d of %d\n", idempotent, accepted);
    std::printf("MakerNotes tags equal: %d of %d (inputs with MakerNotes)\n", makerNotes,
                makerNotesChecked);
    std::printf("ICC profile identical: %d of %d (inputs with one)\n", icc, iccChecked);
    std::printf("MPImage2 identical: %d of %d (inputs with one)\n", mp, mpChecked);
    std::printf("thermal image and FLIR tags identical: %d of %d (inputs with them)\n", thermal,
                thermalChecked);
    std::printf("depth map and original image identical: %d of %d (inputs with them)\n", depth,
                depthChecked);
    std::printf("extended XMP of kept packets complete: %d of %d (outputs naming one)\n", extended,
                extendedChecked);
    EXPECT_GT(normalised, 0) << "no file was normalised";
}

}  // namespace

}  // namespace jpegnorm
