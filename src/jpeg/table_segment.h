#pragma once

#include <cstddef>
#include <cstdint>

#include "jpeg/scan_header.h"
#include "jpeg/table_definitions.h"
#include "tree/node.h"

namespace jpegnorm {

// A DQT or DHT segment (T.81 B.2.4.1, B.2.4.2) as the scanner read it: its
// body kept as bytes, and the tables it defines, read once from that body.
class TableSegment : public Node {
  public:
    // `code` kMarkerDqt or kMarkerDht; `body` the bytes after Lq or Lh,
    // which the caller then gives the node as its data.
    TableSegment(std::uint16_t code, const std::uint8_t* body, std::size_t size);

    // Whether the body reads as whole tables, and which ones it defines.
    bool readable() const { return readable_; }
    TableSet tables() const { return tables_; }
    // Appends the body of `other`, a readable definition of the same kind
    // whose tables are `defined`: the merge of two segments into one.
    void join(const Node& other, TableSet defined);

  private:
    bool readable_ = false;
    TableSet tables_ = 0;
};

// An SOS segment (T.81 B.2.3) as the scanner read it: its body as bytes, and
// the Huffman tables the scan decodes with, read once from that body.
class ScanSegment : public Node {
  public:
    ScanSegment(const std::uint8_t* body, std::size_t size);

    // As `huffmanTablesSelectedBy` of the body.
    TableSet huffmanTables() const { return huffmanTables_; }

  private:
    TableSet huffmanTables_ = kAllTables;
};

// What a DQT (`kind` kMarkerDqt) or DHT segment node defines: the values the
// scanner read, or, for a node made otherwise, its body read now. False when
// the body does not read as whole tables.
bool tablesDefinedBy(const Node& segment, std::uint16_t kind, TableSet& defined);

// The Huffman tables the scan of an SOS segment node decodes with, the same
// way.
TableSet huffmanTablesSelectedBy(const Node& sos);

}  // namespace jpegnorm
