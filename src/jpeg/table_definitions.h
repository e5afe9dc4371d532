#pragma once

#include <cstddef>
#include <cstdint>

namespace jpegnorm {

// The tables a segment defines or selects, one bit per table: DQT Tq 0 to 3 in
// bits 0 to 3; DHT class Tc and destination Th as bit Tc * 4 + Th (DC tables
// in bits 0 to 3, AC tables in bits 4 to 7).
using TableSet = std::uint8_t;

// Every table, for a segment whose content is not known.
inline constexpr TableSet kAllTables = 0xFF;

// T.81 B.2.4.1: a DQT body is a sequence of tables, each Pq|Tq followed by 64
// (Pq 0) or 128 (Pq 1) bytes. Returns false, leaving `defined` unchanged,
// unless the body is exactly such a sequence with Pq <= 1 and Tq <= 3.
bool quantisationTablesOf(const std::uint8_t* body, std::size_t size, TableSet& defined);

// T.81 B.2.4.2: a DHT body is a sequence of tables, each Tc|Th, 16 counts Li
// and the sum of the Li values. Returns false, leaving `defined` unchanged,
// unless the body is exactly such a sequence with Tc <= 1, Th <= 3 and at most
// 256 values per table.
bool huffmanTablesOf(const std::uint8_t* body, std::size_t size, TableSet& defined);

}  // namespace jpegnorm
