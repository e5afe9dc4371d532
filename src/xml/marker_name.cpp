#include "jpeg/markers.h"
#include "xml/xml.h"

namespace jpegnorm {

namespace {

// The low byte of the restart and application marker ranges indexes these.
constexpr const char* kRestartNames[] = {"RST0", "RST1", "RST2", "RST3",
                                         "RST4", "RST5", "RST6", "RST7"};
constexpr const char* kApplicationNames[] = {"APP0",  "APP1",  "APP2",  "APP3", "APP4",  "APP5",
                                             "APP6",  "APP7",  "APP8",  "APP9", "APP10", "APP11",
                                             "APP12", "APP13", "APP14", "APP15"};

}  // namespace

// Only the markers with a defined meaning in T.81 table B.1 get a name; the
// other SOFn, JPGn and reserved codes are described as MARKER elements.
const char* markerName(std::uint16_t code) {
    if (code >= kMarkerRst0 && code <= kMarkerRst7) {
        return kRestartNames[code - kMarkerRst0];
    }
    if (code >= kMarkerApp0 && code <= kMarkerApp15) {
        return kApplicationNames[code - kMarkerApp0];
    }
    switch (code) {
        case kMarkerSof0:
            return "SOF";
        case kMarkerDht:
            return "DHT";
        case kMarkerDac:
            return "DAC";
        case kMarkerSoi:
            return "SOI";
        case kMarkerEoi:
            return "EOI";
        case kMarkerSos:
            return "SOS";
        case kMarkerDqt:
            return "DQT";
        case kMarkerDnl:
            return "DNL";
        case kMarkerDri:
            return "DRI";
        case kMarkerDhp:
            return "DHP";
        case kMarkerExp:
            return "EXP";
        case kMarkerCom:
            return "COM";
        default:
            return nullptr;
    }
}

void writeHexBytes(std::FILE* out, const std::uint8_t* bytes, std::size_t count,
                   const char* separator) {
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            std::fputs(separator, out);
        }
        std::fprintf(out, "%02X", bytes[i]);
    }
}

}  // namespace jpegnorm
