/*
 * Decodes the body of an SOS segment and derives from it the set of Huffman tables the scan
 * selects. The table query runs the header reader first and answers with all tables when that
 * fails, so an unreadable body errs towards too many.
 */
#include "jpeg/scan_header.h"

#include "io/byte_cursor.h"
#include "jpeg/table_bits.h"

namespace jpegnorm {

bool readScanHeader(const std::uint8_t* body, std::size_t size, ScanHeader& scan) {
    ByteCursor input(body, size);
    ScanHeader read;
    read.componentCount = input.readU8();
    if (input.failed() || read.componentCount == 0 || read.componentCount > kMaxScanComponents) {
        return false;
    }
    for (int i = 0; i < read.componentCount; ++i) {
        ScanComponent& component = read.components[static_cast<std::size_t>(i)];
        component.cs = input.readU8();
        const std::uint8_t tdTa = input.readU8();
        component.td = highNibble(tdTa);
        component.ta = lowNibble(tdTa);
    }
    read.ss = input.readU8();
    read.se = input.readU8();
    const std::uint8_t ahAl = input.readU8();
    // One check covers every read since the count, as a cursor that has run short stays failed;
    // the caller's header is assigned only after it.
    if (input.failed()) {
        return false;
    }
    read.ah = highNibble(ahAl);
    read.al = lowNibble(ahAl);
    scan = read;
    return true;
}

TableSet huffmanTablesSelectedBy(const std::uint8_t* body, std::size_t size) {
    ScanHeader scan;
    if (!readScanHeader(body, size, scan)) {
        return kAllTables;
    }
    TableSet dc = 0, ac = 0;
    for (int i = 0; i < scan.componentCount; ++i) {
        const ScanComponent& component = scan.components[static_cast<std::size_t>(i)];
        // A selector above 3 names no table; masking keeps the set
        // conservative without reading outside it.
        dc |= huffmanTableBit(0, component.td & kMaxTableId);
        ac |= huffmanTableBit(1, component.ta & kMaxTableId);
    }
    TableSet selected = 0;
    // A band of 0 to 63 takes both sets, 0 to 0 only the DC tables, 1 to 5 only the AC tables. A
    // lossless scan with predictor 1 has ss 1 and se 0, so the test of se gives it its DC tables.
    if (scan.ss == 0 || scan.se == 0) {
        selected |= dc;
    }
    if (scan.se > 0) {
        selected |= ac;
    }
    return selected;
}

}  // namespace jpegnorm
