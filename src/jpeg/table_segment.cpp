/*
 * Caches which tables a DQT, DHT or SOS body names when its node is built, so that later passes
 * need not parse the bytes again. The free functions return the cached answer when the node has
 * the matching type and parse the node's data otherwise.
 */
#include "jpeg/table_segment.h"

#include "jpeg/markers.h"

namespace jpegnorm {

namespace {

bool readTables(std::uint16_t kind, const std::uint8_t* body, std::size_t size, TableSet& defined) {
    return kind == kMarkerDqt ? quantisationTablesOf(body, size, defined)
                              : huffmanTablesOf(body, size, defined);
}

}  // namespace

TableSegment::TableSegment(std::uint16_t code, const std::uint8_t* body, std::size_t size)
    : Node(code) {
    readable_ = readTables(code, body, size, tables_);
}

// Both bodies are whole tables, so their concatenation is too. Quantisation tables 0 (bit 0x01)
// and 1 (0x02) joined give 0x03.
void TableSegment::join(const Node& other, TableSet defined) {
    appendData(other.data(), other.size());
    tables_ |= defined;
}

ScanSegment::ScanSegment(const std::uint8_t* body, std::size_t size)
    : Node(kMarkerSos), huffmanTables_(huffmanTablesSelectedBy(body, size)) {}

bool tablesDefinedBy(const Node& segment, std::uint16_t kind, TableSet& defined) {
    // On an unreadable body `defined` keeps the caller's value.
    if (const auto* read = dynamic_cast<const TableSegment*>(&segment);
        read != nullptr && read->code == kind) {
        if (read->readable()) {
            defined = read->tables();
        }
        return read->readable();
    }
    return readTables(kind, segment.data(), segment.size(), defined);
}

TableSet huffmanTablesSelectedBy(const Node& sos) {
    if (const auto* read = dynamic_cast<const ScanSegment*>(&sos)) {
        return read->huffmanTables();
    }
    return huffmanTablesSelectedBy(sos.data(), sos.size());
}

}  // namespace jpegnorm
