#pragma once

#include <cstdint>

namespace jpegnorm {

// Marker codes of ITU-T T.81 table B.1, as node codes: 0xFF in the high byte,
// the marker's code byte in the low byte.
inline constexpr std::uint8_t kMarkerPrefix = 0xFF;

inline constexpr std::uint16_t kMarkerSof0 = 0xFFC0;  // baseline DCT frame
inline constexpr std::uint16_t kMarkerSof1 = 0xFFC1;  // extended sequential DCT frame
inline constexpr std::uint16_t kMarkerSof2 = 0xFFC2;  // progressive DCT frame
inline constexpr std::uint16_t kMarkerDht = 0xFFC4;   // define Huffman tables
inline constexpr std::uint16_t kMarkerDac = 0xFFCC;   // define arithmetic conditioning
inline constexpr std::uint16_t kMarkerRst0 = 0xFFD0;  // restart interval 0 (to RST7, 0xFFD7)
inline constexpr std::uint16_t kMarkerRst7 = 0xFFD7;
inline constexpr std::uint16_t kMarkerSoi = 0xFFD8;    // start of image
inline constexpr std::uint16_t kMarkerEoi = 0xFFD9;    // end of image
inline constexpr std::uint16_t kMarkerSos = 0xFFDA;    // start of scan
inline constexpr std::uint16_t kMarkerDqt = 0xFFDB;    // define quantisation tables
inline constexpr std::uint16_t kMarkerDnl = 0xFFDC;    // define number of lines
inline constexpr std::uint16_t kMarkerDri = 0xFFDD;    // define restart interval
inline constexpr std::uint16_t kMarkerDhp = 0xFFDE;    // define hierarchical progression
inline constexpr std::uint16_t kMarkerExp = 0xFFDF;    // expand reference components
inline constexpr std::uint16_t kMarkerApp0 = 0xFFE0;   // application segments APP0 to APP15
inline constexpr std::uint16_t kMarkerApp1 = 0xFFE1;   // Exif
inline constexpr std::uint16_t kMarkerApp2 = 0xFFE2;   // ICC profile, MPF (CIPA DC-007)
inline constexpr std::uint16_t kMarkerApp13 = 0xFFED;  // Photoshop IRB / IPTC
inline constexpr std::uint16_t kMarkerApp14 = 0xFFEE;  // Adobe
inline constexpr std::uint16_t kMarkerApp15 = 0xFFEF;
inline constexpr std::uint16_t kMarkerCom = 0xFFFE;  // comment

// Code bytes as they follow 0xFF in the stream.
inline constexpr std::uint8_t kCodeStuffed = 0x00;  // FF 00: a data byte 0xFF in entropy-coded data
inline constexpr std::uint8_t kCodeSof0 = 0xC0;
inline constexpr std::uint8_t kCodeSoi = 0xD8;
inline constexpr std::uint8_t kCodeEoi = 0xD9;
inline constexpr std::uint8_t kCodeApp0 = 0xE0;
inline constexpr std::uint8_t kCodeApp1 = 0xE1;
inline constexpr std::uint8_t kCodeApp15 = 0xEF;

inline constexpr std::uint16_t markerCode(std::uint8_t codeByte) {
    return static_cast<std::uint16_t>(0xFF00 | codeByte);
}

// T.81 table B.1: APP0 to APP15, reserved for application segments.
inline constexpr bool isApplicationCode(std::uint8_t codeByte) {
    return codeByte >= kCodeApp0 && codeByte <= kCodeApp15;
}

// T.81 B.2.1: RST0 to RST7 may appear inside entropy-coded data.
inline constexpr bool isRestartCode(std::uint8_t codeByte) {
    return codeByte >= 0xD0 && codeByte <= 0xD7;
}

}  // namespace jpegnorm
