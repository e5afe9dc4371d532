#pragma once

#include <cstdint>

#include "jpeg/table_definitions.h"

// Bits of a TableSet and the nibbles of the table and selector bytes of
// T.81 B.2.3 and B.2.4, shared by the readers of DQT, DHT and SOS bodies.

namespace jpegnorm {

inline constexpr std::uint8_t kMaxTableId = 3;  // Tq, Th, Td, Ta
inline constexpr int kAcTableBit = 4;

inline constexpr std::uint8_t highNibble(std::uint8_t byte) {
    return static_cast<std::uint8_t>(byte >> 4);
}
inline constexpr std::uint8_t lowNibble(std::uint8_t byte) {
    return static_cast<std::uint8_t>(byte & 0x0F);
}
inline constexpr TableSet tableBit(int index) {
    return static_cast<TableSet>(1u << index);
}
// Tc 0 (DC) or 1 (AC), Th 0 to 3.
inline constexpr TableSet huffmanTableBit(int tc, int th) {
    return tableBit(tc * kAcTableBit + th);
}

}  // namespace jpegnorm
