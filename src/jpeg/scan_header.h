#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "jpeg/table_definitions.h"

namespace jpegnorm {

// One scan component specification of T.81 B.2.3.
struct ScanComponent {
    std::uint8_t cs = 0;  // Cs, the frame component's Ci
    std::uint8_t td = 0;  // Td, DC entropy table
    std::uint8_t ta = 0;  // Ta, AC entropy table
};

// T.81 B.2.3: Ns is 1 to 4.
inline constexpr int kMaxScanComponents = 4;

// The fields of an SOS body (the bytes after Ls).
struct ScanHeader {
    std::uint8_t componentCount = 0;  // Ns
    std::array<ScanComponent, kMaxScanComponents> components{};
    std::uint8_t ss = 0;  // Ss, start of spectral band (lossless: predictor)
    std::uint8_t se = 0;  // Se, end of spectral band
    std::uint8_t ah = 0;  // Ah, successive approximation high bit
    std::uint8_t al = 0;  // Al, successive approximation low bit (lossless: point transform)
};

// Reads an SOS body: Ns, Ns times Cs and Td|Ta, then Ss, Se, Ah|Al. Returns
// false, leaving `scan` unchanged, when the body ends early or Ns is 0 or
// above 4. Bytes after Ah|Al are not looked at.
bool readScanHeader(const std::uint8_t* body, std::size_t size, ScanHeader& scan);

// T.81 B.2.3, G.1.2 and H.1.2: the Huffman tables the scan with this SOS body
// decodes with. A scan whose spectral band starts at 0 (or, lossless, ends at
// 0) uses the DC tables Td of its components; one whose band reaches past 0
// uses their AC tables Ta. A body that does not read selects every table.
// A DC refinement scan (Ah > 0) codes its bits without a table but counts as
// selecting its DC tables all the same: a decoder may still look them up.
TableSet huffmanTablesSelectedBy(const std::uint8_t* body, std::size_t size);

}  // namespace jpegnorm
