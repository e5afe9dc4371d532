/*
 * Sorts Exif entries into kinds of personal data, and deletes from a tree of directories those
 * that a choice names. Two entry points start the walk, one at IFD0 and one at IFD1, and the same
 * recursive helper serves both. It classifies an entry by its directory together with its tag,
 * asks whether the choice removes those kinds, and erases it from its parent. A recorder, when
 * given, must hear the name and size first, since erasing frees the node.
 */
#include "normalize/exif_privacy.h"

#include <algorithm>
#include <memory>
#include <string>

#include "exif/exif_constants.h"
#include "exif/ifd.h"
#include "normalize/drop_report.h"

namespace jpegnorm {

namespace {

// TIFF 6.0 baseline tags that lay out an image's data: in IFD1, the
// thumbnail's (Exif 2.32 4.6.5).
constexpr std::uint16_t kTagImageWidth = 0x0100;
constexpr std::uint16_t kTagImageLength = 0x0101;
constexpr std::uint16_t kTagBitsPerSample = 0x0102;
constexpr std::uint16_t kTagCompression = 0x0103;
constexpr std::uint16_t kTagPhotometricInterpretation = 0x0106;
constexpr std::uint16_t kTagStripOffsets = 0x0111;
constexpr std::uint16_t kTagSamplesPerPixel = 0x0115;
constexpr std::uint16_t kTagRowsPerStrip = 0x0116;
constexpr std::uint16_t kTagStripByteCounts = 0x0117;
constexpr std::uint16_t kTagPlanarConfiguration = 0x011C;

// TIFF 6.0 and Exif 2.32 4.6.4 tags that say how to show the picture: its
// orientation and resolution (exif/exif_constants.h), colour and YCbCr coding.
constexpr std::uint16_t kTagResolutionUnit = 0x0128;
constexpr std::uint16_t kTagTransferFunction = 0x012D;
constexpr std::uint16_t kTagWhitePoint = 0x013E;
constexpr std::uint16_t kTagPrimaryChromaticities = 0x013F;
constexpr std::uint16_t kTagYCbCrCoefficients = 0x0211;
constexpr std::uint16_t kTagYCbCrSubSampling = 0x0212;
constexpr std::uint16_t kTagYCbCrPositioning = 0x0213;
constexpr std::uint16_t kTagReferenceBlackWhite = 0x0214;
// Exif IFD (Exif 2.32 4.6.5): the version readers need to read the rest,
// the colour space and the pixel layout.
constexpr std::uint16_t kTagExifVersion = 0x9000;
constexpr std::uint16_t kTagComponentsConfiguration = 0x9101;
constexpr std::uint16_t kTagColorSpace = 0xA001;
constexpr std::uint16_t kTagGamma = 0xA500;
// Interoperability IFD (Exif 2.32 4.6.6): "R98" or "THM" and its version,
// which tell a reader the colour space of the file.
constexpr std::uint16_t kTagInteropIndex = 0x0001;
constexpr std::uint16_t kTagInteropVersion = 0x0002;
// Attribution and the owner (TIFF 6.0 Artist, Copyright; Exif 2.32 4.6.5
// UserComment, ImageUniqueID; Microsoft's XPAuthor, UCS-2 in IFD0).
constexpr std::uint16_t kTagArtist = 0x013B;
constexpr std::uint16_t kTagCopyright = 0x8298;
constexpr std::uint16_t kTagXpAuthor = 0x9C9D;
constexpr std::uint16_t kTagUserComment = 0x9286;
constexpr std::uint16_t kTagImageUniqueId = 0xA420;

// Pairs a tag with its report name. The lookup compares the tag alone, so a name applies in
// whichever directory the tag turns up.
struct Named {
    std::uint16_t tag;
    std::string_view name;
};

// The names the reports give to entries of the owner or of the rights.
constexpr Named kEntryNames[] = {
    {kTagArtist, "Artist"},           {kTagCopyright, "Copyright"},
    {kTagXpAuthor, "XPAuthor"},       {kTagUserComment, "UserComment"},
    {kTagImageUniqueId, "ImageUniqueID"},
    {kTagCameraOwnerName, kDroppedCameraOwnerName},
    {kTagBodySerialNumber, kDroppedBodySerialNumber},
    {kTagLensSerialNumber, kDroppedLensSerialNumber},
    {kTagCameraSerialNumber, kDroppedCameraSerialNumber},
    {kTagMakerNote, kDroppedMakerNote},
};

// The group name for entries without a name of their own. The views refer to literals and
// constants with static storage, so they outlive the call.
std::string_view directoryName(ExifDirectory directory) {
    switch (directory) {
        case ExifDirectory::Ifd0:
            return "IFD0 entries";
        case ExifDirectory::Ifd1:
            return "IFD1 entries";
        case ExifDirectory::Exif:
            return "Exif entries";
        case ExifDirectory::Gps:
            return kDroppedGps;
        case ExifDirectory::Interop:
            return "Interop entries";
        case ExifDirectory::Other:
            break;
    }
    return "IFD entries";
}

// The first match in the table wins. A tag missing from it is reported under its directory: 0x010F
// in IFD0 becomes "IFD0 entries", while 0x013B becomes "Artist".
std::string_view reportName(ExifDirectory directory, std::uint16_t tag) {
    for (const Named& named : kEntryNames) {
        if (named.tag == tag) {
            return named.name;
        }
    }
    return directoryName(directory);
}

// Tells the recursion which rules apply below a pointer. A pointer not listed here leads to Other,
// whose entries have no kinds set.
ExifDirectory directoryOf(std::uint16_t pointerTag) {
    switch (pointerTag) {
        case kTagExifIfdPointer:
            return ExifDirectory::Exif;
        case kTagGpsIfdPointer:
            return ExifDirectory::Gps;
        case kTagInteropIfdPointer:
            return ExifDirectory::Interop;
        default:
            return ExifDirectory::Other;
    }
}

// Looks at the first child alone. The result is null when there is no child or when that child is
// not an Ifd, so callers must test it.
Ifd* subDirectoryOf(IfdEntry& entry) {
    return entry.childCount() > 0 ? dynamic_cast<Ifd*>(entry.childAt(0)) : nullptr;
}

// Counts only IfdEntry children, because a directory's list may hold other nodes too; testing the
// list for emptiness could keep a directory that has no entries left.
bool hasEntries(Ifd& ifd) {
    return std::any_of(ifd.children().begin(), ifd.children().end(), [](const auto& child) {
        return dynamic_cast<const IfdEntry*>(child.get()) != nullptr;
    });
}

void dropFrom(Ifd& ifd, ExifDirectory directory, const PrivacyChoice& choice,
              DropRecorder* drops) {
    // The predicate has side effects, reports and edits further down, which works because it runs
    // once per child. The recursion changes a subdirectory's list, not the one being walked here.
    std::erase_if(ifd.children(), [&](std::unique_ptr<Node>& child) {
        auto* entry = dynamic_cast<IfdEntry*>(child.get());
        if (entry == nullptr) {
            // Children that are not entries stay, whatever the choice.
            return false;
        }
        if (isDirectoryPointerTag(entry->tag)) {
            Ifd* sub = subDirectoryOf(*entry);
            // The GPS directory goes whole, by its own rule.
            if (sub == nullptr || entry->tag == kTagGpsIfdPointer) {
                return false;
            }
            // The subdirectory is edited before its pointer is judged, so emptiness passes
            // upwards. With `all`, take an Exif directory holding just an Interop pointer, and an
            // Interop directory holding just tag 0x1000. The tag goes, then the Interop pointer,
            // then the Exif pointer in IFD0, reported as "Interop entries", "Exif entries" and
            // "IFD0 entries".
            dropFrom(*sub, directoryOf(entry->tag), choice, drops);
            // For `all`, a directory left empty goes with its pointer.
            if (!choice.all || hasEntries(*sub)) {
                return false;
            }
            if (drops != nullptr) {
                // Named after the directory that holds the pointer, not the one it leads to, as
                // the pointer is itself an entry there.
                drops->exifPart(directoryName(directory),
                                static_cast<std::size_t>(entry->length()));
            }
            return true;
        }
        // An entry can carry several kinds at once, so the whole set is handed over and the choice
        // settles which of them counts.
        if (!removes(choice, exifDatumKinds(directory, entry->tag))) {
            return false;
        }
        if (drops != nullptr) {
            drops->exifPart(reportName(directory, entry->tag),
                            static_cast<std::size_t>(entry->length()));
        }
        return true;
    });
}

}  // namespace

// The directory is needed because tag numbers are reused: 0x0001 is the interoperability index in
// Interop but a latitude reference in GPS. A tag matched by no case returns with no kind set,
// which marks it as not needed for the picture.
DatumKinds exifDatumKinds(ExifDirectory directory, std::uint16_t tag) {
    DatumKinds kinds;
    switch (directory) {
        case ExifDirectory::Ifd0:
            switch (tag) {
                case kTagOrientation:
                case kTagXResolution:
                case kTagYResolution:
                case kTagResolutionUnit:
                case kTagTransferFunction:
                case kTagWhitePoint:
                case kTagPrimaryChromaticities:
                case kTagYCbCrCoefficients:
                case kTagYCbCrSubSampling:
                case kTagYCbCrPositioning:
                case kTagReferenceBlackWhite:
                    kinds.picture = true;
                    break;
                case kTagArtist:
                    // Both kinds are set because the artist is a person as well as the one
                    // credited.
                    kinds.owner = kinds.rights = true;
                    break;
                case kTagCopyright:
                    kinds.rights = true;
                    break;
                case kTagXpAuthor:
                    kinds.owner = true;
                    break;
                case kTagCameraSerialNumber:
                    kinds.serial = true;
                    break;
                default:
                    break;
            }
            break;
        case ExifDirectory::Ifd1:
            // Starts from IFD0's answer, and the switch below only ever adds the picture kind.
            // Artist thus keeps owner and rights here, while 0x0111 has no kind in IFD0 but
            // belongs to the picture in IFD1.
            kinds = exifDatumKinds(ExifDirectory::Ifd0, tag);
            // TIFF 6.0 sections 3 to 8 and Exif 2.32 4.6.5: what a reader
            // needs to find and decode the thumbnail, compressed or not.
            switch (tag) {
                case kTagImageWidth:
                case kTagImageLength:
                case kTagBitsPerSample:
                case kTagCompression:
                case kTagPhotometricInterpretation:
                case kTagStripOffsets:
                case kTagSamplesPerPixel:
                case kTagRowsPerStrip:
                case kTagStripByteCounts:
                case kTagPlanarConfiguration:
                case kTagJpegInterchangeFormat:
                case kTagJpegInterchangeFormatLength:
                    kinds.picture = true;
                    break;
                default:
                    break;
            }
            break;
        case ExifDirectory::Exif:
            switch (tag) {
                case kTagExifVersion:
                case kTagComponentsConfiguration:
                case kTagColorSpace:
                case kTagPixelXDimension:
                case kTagPixelYDimension:
                case kTagGamma:
                    kinds.picture = true;
                    break;
                case kTagCameraOwnerName:
                    // Carries two kinds, so a choice of either owner or serial can match it.
                    kinds.owner = kinds.serial = true;
                    break;
                case kTagUserComment:
                    kinds.owner = true;
                    break;
                case kTagBodySerialNumber:
                case kTagLensSerialNumber:
                // Grouped with the serial numbers, as is the MakerNote below, rather than with the
                // owner's entries.
                case kTagImageUniqueId:
                case kTagMakerNote:
                    kinds.serial = true;
                    break;
                default:
                    break;
            }
            break;
        case ExifDirectory::Gps:
            // The tag is not looked at: whatever sits in this directory counts as location.
            kinds.gps = true;
            break;
        case ExifDirectory::Interop:
            kinds.picture = tag == kTagInteropIndex || tag == kTagInteropVersion;
            break;
        case ExifDirectory::Other:
            break;
    }
    return kinds;
}

// A choice that names nothing leaves the tree untouched. With a null `drops` the entries are still
// removed, just not reported.
void dropPrivateEntries(Ifd& ifd0, const PrivacyChoice& choice, DropRecorder* drops) {
    if (choice.any()) {
        dropFrom(ifd0, ExifDirectory::Ifd0, choice, drops);
    }
}

// Starting as Ifd1 is what protects the thumbnail's layout tags; walked as Ifd0, tags such as
// 0x0111 would have no picture kind.
void dropPrivateThumbnailEntries(Ifd& ifd1, const PrivacyChoice& choice, DropRecorder* drops) {
    if (choice.any()) {
        dropFrom(ifd1, ExifDirectory::Ifd1, choice, drops);
    }
}

}  // namespace jpegnorm
