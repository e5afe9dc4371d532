#pragma once

// jpegnorm as a library: normalise a JPEG held in memory, check whether it is
// normalised already, describe it as XML. Every call works on its own buffer
// and its own state, so calls on different buffers may run on different
// threads at once. Nothing here prints: what the command-line tool would
// print is returned in `messages`.

// The API takes std::span and std::string_view: without C++20 the first error
// would be some line of this header. (MSVC keeps __cplusplus at 199711L
// unless /Zc:__cplusplus; _MSVC_LANG says the standard there.)
#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 202002L
#error "jpegnorm.h needs C++20: compile with -std=c++20 (or later)"
#else  // the whole header, so that the line above is the only error

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The functions below are the only symbols the shared library exports; every
// other symbol of the core is hidden (it is built with -fvisibility=hidden).
#if defined(__GNUC__)
#define JPEGNORM_API __attribute__((visibility("default")))
#else
#define JPEGNORM_API
#endif

namespace jpegnorm {

inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionPatch = 0;

// "1.0.0": the version of the library the program runs with.
JPEGNORM_API const char* version();

// The outcome of a call; the values are the command's exit statuses.
enum class Status : int {
    Ok = 0,
    Unreadable = 1,  // the input cannot be loaded (only from a path)
    Rejected = 2,    // the input is not a JPEG stream the tool reads; nothing was written
    NotWritten = 3,  // the output cannot be made whole (a segment too long for its length field, a
                     // side file that cannot be written)
    // With Options::verify: the output would decode to other pixels than the input (see
    // Verification); it is not handed back.
    PictureChanged = 5,
    // With Options::verify: libjpeg-turbo cannot decode the input (VerifyProof::Pixels), so the
    // output cannot be proved to hold its picture; it is not handed back.
    NotVerifiable = 6,
};

// One line the command would print.
struct Message {
    enum class Kind { Info, Error, Warning };
    Kind kind;
    std::string text;  // with its final newline
    // Why, in words, for a line whose text is a fixed code ("segment APP2 runs past the end of
    // the file: the file is cut off" for "error(2) - 0xFFE2"), as the batch adds it; empty when
    // the text says it all.
    std::string reason;
};

// How Options::verify proves an output.
enum class VerifyProof {
    // From the marker streams, for every decoder: each scan's entropy-coded data is the same
    // bytes and is decoded with the same frame, scan header, tables, restart interval and
    // colour transform. Needs no decoder.
    Structure,
    // Decoded by libjpeg-turbo, row by row, and compared sample by sample; refused
    // (Status::NotVerifiable) in a build without it.
    Pixels,
    // Made in place of either for a picture turned by Options::autoRotate: every block of DCT
    // coefficients is the input's block turned, read by libjpeg (Verification::proof only).
    Coefficients,
};

// What changes the output besides normalising itself: kinds of metadata
// that normalising drops, kept, and kinds that it keeps, left out. A kind
// kept comes back byte for byte (those that stood before the Exif data come
// right behind it); what is left out is listed in `Result::dropped`. And
// whether the output is proved to decode as the input does.
struct Options {
    // Kept (`--keep`):
    bool keepXmp = false;        // "xmp": XMP packets with their extended-XMP segments
    bool keepIptc = false;       // "iptc": APP13 segments (Photoshop image resources, IPTC)
    bool keepComment = false;    // "comment": COM segments, also those before the Exif data
    bool keepThumbnail = false;  // "thumbnail": IFD1 with its JPEG thumbnail, a JFXX APP0
    bool keepApp = false;        // "app": every other application segment (APPn)
    bool keepRights = false;     // "rights": creator, copyright, credit and rights statements,
                                 // in Exif, XMP and IPTC, whatever is dropped
    // Left out (`--drop`):
    bool dropGps = false;        // "gps": the GPS directory and its pointer
    bool dropMakerNote = false;  // "makernote": the camera maker's MakerNote
    bool dropSerial = false;     // "serial": body and lens serial numbers, the camera owner's
                                 // name, and the MakerNote, which carries serial numbers;
                                 // ImageUniqueID too, in every image and block of the file
    bool dropOwner = false;      // "owner": the owner's and creator's names and contact,
                                 // user comments, COM segments
    bool dropAll = false;        // "all": every datum that decoding and showing the picture
                                 // does not need (frame, tables, ICC, orientation, colour
                                 // space, YCbCr, resolution, MPF index, gain map stay)
    // Hand the output back only when every image of it (the primary image, further MPF
    // images, a gain map) is proved to decode to the same samples as the input's, by the
    // proof `verifyProof` names.
    bool verify = false;
    // The proof `verify` makes (`--verify`, `--verify=pixels`).
    VerifyProof verifyProof = VerifyProof::Structure;
    // Turn the picture upright as its Exif Orientation (2 to 8) says, losslessly, on its DCT
    // coefficients (`--autorot`): Orientation becomes 1, in the Exif data and a kept XMP packet,
    // the X and Y resolutions change places for a quarter turn, SubjectArea and SubjectLocation
    // move with the picture, the thumbnail goes. Refused (Status::Rejected) for a file that
    // carries another picture (MPF images, a gain map, FLIR thermal data, an XMP depth map) and
    // for a side that moves but is not a whole number of MCUs, unless `trim`. With `verify`, the
    // proof is on the coefficients: every block of the output is the input's block turned.
    bool autoRotate = false;
    // With autoRotate: leave out the partial MCU row or column of an edge that moves (`--trim`).
    bool trim = false;
};

// Whether libjpeg-turbo decoding is built in: without it, Options::verify with
// VerifyProof::Pixels fails every call (the structural proof needs no decoder).
JPEGNORM_API bool verifyAvailable();
// Whether libjpeg-turbo's transformer is built in: without it, Options::autoRotate is refused.
// Proving a turned picture (Options::verify with it) reads its DCT coefficients with libjpeg:
// without that reader such a proof is not verifiable.
JPEGNORM_API bool autoRotateAvailable();

// The proof that Options::verify asks for.
struct Verification {
    enum class Verdict {
        NotAsked,       // without Options::verify, or the run ended before it
        Verified,       // every image of the output decodes to the input's samples
        Changed,        // an image differs: where is below
        NotVerifiable,  // libjpeg-turbo cannot decode the input
    };
    Verdict verdict = Verdict::NotAsked;
    std::size_t images = 0;  // compared, with Verified
    // With Changed, the first difference: the image (0 the primary, then the further images in
    // file order), and on that image the component with the row and column of the sample on
    // the component's own plane (at its own sampling), all counted from 0. When it is not a
    // sample that differs, `what` says what does ("size", "sampling", "colour space",
    // "components", "images" for one image more or less, "decoding" for an output image that
    // does not decode) and the component, row and column are 0.
    std::size_t image = 0;
    std::size_t component = 0;
    std::size_t row = 0;
    std::size_t column = 0;
    std::string what;
    // With Changed by the structural proof: `what` is one of "frame header", "scan header",
    // "quantisation table", "Huffman table", "arithmetic conditioning", "restart interval",
    // "DNL", "colour transform", "entropy-coded data", "hierarchical progression",
    // "expansion", "table segment", "scans" or "images", and `scan` the scan (from 0 in the
    // image) whose state or data differs, when it is a scan's.
    std::optional<std::size_t> scan;
    VerifyProof proof = VerifyProof::Structure;  // the proof made, unless NotAsked
};

// Sets in `options` each kind named in `list`, names separated by commas, as
// `--keep` takes them ("xmp", "iptc", "comment", "thumbnail", "app"), or as
// `--drop` takes them ("gps", "makernote", "serial", "private": gps and
// serial), in any case ("XMP" is "xmp"). "rights" is a kind `--keep` takes,
// "owner" and "all" kinds `--drop` takes; "private" sets dropOwner too, so it
// removes the creator unless "rights" is kept. False when a name is unknown or
// empty: `reason` then says which in one line, and `options` is unchanged.
// When true, `reason` is empty, or for chooseKept names a kind that is kept
// by default anyway ("gps is kept by default (--drop gps leaves it out)"): a
// note for the caller to show, nothing is wrong.
JPEGNORM_API bool chooseKept(std::string_view list, Options& options, std::string& reason);
JPEGNORM_API bool chooseDropped(std::string_view list, Options& options, std::string& reason);
// The names `chooseKept` and `chooseDropped` take, in the order `--help`
// lists them.
JPEGNORM_API std::vector<std::string> keptKindNames();
JPEGNORM_API std::vector<std::string> droppedKindNames();

// What normalising left out, for reports: one kind with how many of it went
// and the bytes they took in the input.
struct Dropped {
    // A segment by its marker's name ("APP0" to "APP15", "COM"; "0xFFnn" for
    // others), "bytes" for stray bytes between segments, "IFD1" for the
    // directories behind IFD0, "GPS" for the GPS pointer with its directory,
    // "MakerNote", and entries by their Exif names ("BodySerialNumber",
    // "LensSerialNumber", "CameraOwnerName", "CameraSerialNumber").
    std::string kind;
    std::size_t count = 0;
    std::size_t bytes = 0;
    // What people call it: "IPTC", "XMP", "thumbnail", "comment", "JFIF", "Adobe",
    // "application data", "Exif" (a second Exif segment), "stray bytes", "GPS", "MakerNote",
    // "serial number", "owner name". A kind of several names is listed once per name.
    std::string name;
    // The kind of chooseKept that keeps it ("xmp", "iptc", "comment", "thumbnail", "app"), or
    // empty when none does.
    std::string keptBy;
    // For a part of a block that stays (a property of an XMP packet, an IPTC
    // dataset, as "exif:GPSLatitude" or "City") or of the Exif data of a
    // further image: the image (0 the primary, then the further MPF images in
    // file order) and the block ("Exif", "XMP", "extended XMP", "IPTC").
    // `block` is empty for the segments and the primary image's Exif parts.
    std::size_t image = 0;
    std::string block;
    // Left out by a kind of personal data chosen (gps, serial, owner, all,
    // makernote), not by the rules of the normal form.
    bool chosen = false;
};

// What the files of a batch left out, as its summary says it: each kind with
// the files that lost it (`name` as the summary words it, `keptBy` the kind of
// chooseKept that keeps it or empty), the kinds of chooseKept first.
struct LeftOutCount {
    std::string name;
    std::string keptBy;
    std::size_t files = 0;
};
struct LeftOutSummary {
    // "left out IPTC (captions, keywords) from 121 files, XMP from 107,
    // thumbnails from 280; --keep iptc,xmp,thumbnail keeps them" ("would leave
    // out" when `wouldLeave`); empty when nothing worth naming went.
    std::string text;
    std::vector<LeftOutCount> counts;
};
// `files` holds each list of Dropped once, with how many files left it out.
JPEGNORM_API LeftOutSummary leftOutSummary(
    const std::vector<std::pair<std::vector<Dropped>, std::size_t>>& files, bool wouldLeave);

struct Result {
    Status status = Status::Ok;
    std::vector<std::uint8_t> output;  // the normalised JPEG, when status is Ok
    std::vector<Message> messages;     // in the order the command prints them
    std::vector<Dropped> dropped;      // in the order first met in the input
    std::size_t thumbnailBytes = 0;    // of the thumbnail that was dropped, if any
    Verification verification;         // with Options::verify
    std::size_t bytesIn = 0;           // of the input
    std::size_t bytesOut = 0;          // of the output, when status is Ok
    // normalizeFile (jpegnorm/files.h): the output was written. False for a
    // file in place that is normalised already, which is left as it was.
    bool written = false;

    bool ok() const { return status == Status::Ok; }
};

// Normalises a whole JPEG file's bytes.
JPEGNORM_API Result normalize(std::span<const std::uint8_t> input, const Options& options = {});

// The room an output of an input of `inputSize` bytes needs at most:
// normalising drops more than it adds, and what it may add (pixel dimension
// entries, a pointer, padding) takes few bytes.
JPEGNORM_API std::size_t outputRoom(std::size_t inputSize);

struct IntoResult {
    Status status = Status::Ok;
    // With status Ok: the output did not fit `out`, and nothing of `out` is
    // valid; normalize() with its own output is the way left.
    bool tooSmall = false;
    std::size_t size = 0;  // bytes of the output at the start of `out`
    std::vector<Message> messages;
    std::vector<Dropped> dropped;
    std::size_t thumbnailBytes = 0;
    Verification verification;  // with Options::verify

    bool ok() const { return status == Status::Ok && !tooSmall; }
};

// What normalize(input, options) does, with the output written straight into
// the caller's `out` (room for `outputRoom(input.size())` bytes fits every
// output) instead of a vector of its own: no copy of the output, and no
// fresh pages for it at each call.
JPEGNORM_API IntoResult normalizeInto(std::span<const std::uint8_t> input,
                                      std::span<std::uint8_t> out, const Options& options = {});

struct CheckResult {
    Status status = Status::Ok;
    bool normalized = false;  // with status Ok: normalising would leave the bytes as they are
    std::vector<Message> messages;

    bool ok() const { return status == Status::Ok; }
};

// Whether `input` is in normalised form already, without writing anything.
JPEGNORM_API CheckResult checkNormalized(std::span<const std::uint8_t> input,
                                         const Options& options = {});

struct DescribeResult {
    Status status = Status::Ok;
    std::vector<Message> messages;

    bool ok() const { return status == Status::Ok; }
};

// Writes `tree.xml` and the data side files of the tree of `input` into
// `directory` (created when missing); the tree after normalising when
// `normalized` is true.
JPEGNORM_API DescribeResult describe(std::span<const std::uint8_t> input,
                                     const std::string& directory, bool normalized = false);

}  // namespace jpegnorm

#endif  // C++20
