#pragma once

#include <cstddef>
#include <cstdint>

namespace jpegnorm {

class Node;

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

// T.81 B.2.3: the Huffman tables the scan with this SOS body decodes with. A
// scan whose spectral band starts at 0 (or, lossless, ends at 0) uses the DC
// tables Td of its components; one whose band reaches past 0 uses their AC
// tables Ta. A body that does not parse selects every table.
TableSet huffmanTablesSelectedBy(const std::uint8_t* body, std::size_t size);

// Merges the DQT segments (`kind` kMarkerDqt) or the DHT segments (kMarkerDht)
// among the children of `root` into the first one, in tree order, wherever
// that leaves every scan decoding with the tables it had:
// - a segment is merged only when none of its tables is defined by an earlier
//   segment of its kind (merged or not): moving a redefinition ahead would
//   change the tables of the scans between;
// - a DHT segment is merged only when no scan between the first DHT and it
//   decodes with one of its tables: such a scan uses a decoder's default table
//   (libjpeg supplies the T.81 K.3 tables for Motion-JPEG streams);
// - a segment whose body does not parse as whole tables stays, and so does
//   every later segment of its kind, whose tables it may redefine;
// - the merged body never exceeds the 65533 bytes its length field can count.
// Segments that are not merged stay unchanged where they stand.
void mergeTableSegments(Node& root, std::uint16_t kind);

}  // namespace jpegnorm
