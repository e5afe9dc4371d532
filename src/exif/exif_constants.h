#pragma once

#include <cstddef>
#include <cstdint>

namespace jpegnorm {

// Node codes of the directory classes (outside the marker range).
inline constexpr std::uint16_t kIfdCode = 0x1000;
inline constexpr std::uint16_t kIfdEntryCode = 0x1001;

// Directories one APP1 segment may hold, nested and chained together; Exif
// data needs five (IFD0, Exif, GPS, Interoperability, IFD1).
inline constexpr std::size_t kMaxDirectoriesPerSegment = 64;

// Byte-order flag of the TIFF header (TIFF 6.0 section 2): "II" or "MM".
inline constexpr std::uint8_t kLittleEndian = 0;
inline constexpr std::uint8_t kBigEndian = 1;

// TIFF 6.0 section 2 field types.
inline constexpr std::uint16_t kTypeByte = 1;
inline constexpr std::uint16_t kTypeAscii = 2;
inline constexpr std::uint16_t kTypeShort = 3;
inline constexpr std::uint16_t kTypeLong = 4;
inline constexpr std::uint16_t kTypeRational = 5;
inline constexpr std::uint16_t kTypeSByte = 6;
inline constexpr std::uint16_t kTypeUndefined = 7;
inline constexpr std::uint16_t kTypeSShort = 8;
inline constexpr std::uint16_t kTypeSLong = 9;
inline constexpr std::uint16_t kTypeSRational = 10;
inline constexpr std::uint16_t kTypeFloat = 11;
inline constexpr std::uint16_t kTypeDouble = 12;

// Tags with a meaning for the layout (Exif 2.32 4.6.3 to 4.6.6).
inline constexpr std::uint16_t kTagJpegInterchangeFormat = 0x0201;        // thumbnail offset
inline constexpr std::uint16_t kTagJpegInterchangeFormatLength = 0x0202;  // thumbnail length
inline constexpr std::uint16_t kTagExifIfdPointer = 0x8769;
inline constexpr std::uint16_t kTagGpsIfdPointer = 0x8825;
inline constexpr std::uint16_t kTagInteropIfdPointer = 0xA005;
inline constexpr std::uint16_t kTagSubIfds = 0x014A;  // Adobe TIFF Technical Note 1: child images
// A private directory of older Kodak cameras in IFD0 (a LONG offset to an IFD
// whose offsets count from the TIFF header like any other): read and laid out
// again like the Exif IFD, so that its pointer names it in the output too.
inline constexpr std::uint16_t kTagKodakIfdPointer = 0x8290;
inline constexpr std::uint16_t kTagPixelXDimension = 0xA002;
inline constexpr std::uint16_t kTagPixelYDimension = 0xA003;

// Tags that depend on how the stored picture stands (Exif 2.32 4.6.4 to
// 4.6.5): what a lossless turn of the picture changes.
inline constexpr std::uint16_t kTagOrientation = 0x0112;
inline constexpr std::uint16_t kTagXResolution = 0x011A;
inline constexpr std::uint16_t kTagYResolution = 0x011B;
inline constexpr std::uint16_t kTagSubjectArea = 0x9214;
inline constexpr std::uint16_t kTagFocalPlaneXResolution = 0xA20E;
inline constexpr std::uint16_t kTagFocalPlaneYResolution = 0xA20F;
inline constexpr std::uint16_t kTagSubjectLocation = 0xA214;

// Tags that name the camera's owner or carry serial numbers (Exif 2.32
// 4.6.5; CameraSerialNumber from DNG 1.6, which some JPEG writers use).
inline constexpr std::uint16_t kTagCameraOwnerName = 0xA430;
inline constexpr std::uint16_t kTagBodySerialNumber = 0xA431;
inline constexpr std::uint16_t kTagLensSerialNumber = 0xA435;
inline constexpr std::uint16_t kTagCameraSerialNumber = 0xC62F;

inline constexpr bool isDirectoryPointerTag(std::uint16_t tag) {
    return tag == kTagExifIfdPointer || tag == kTagGpsIfdPointer || tag == kTagInteropIfdPointer ||
           tag == kTagKodakIfdPointer;
}

}  // namespace jpegnorm
