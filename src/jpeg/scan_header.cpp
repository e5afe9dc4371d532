/*
 * Decodes the body of an SOS segment and turns its table selectors into a TableSet. The selection
 * parses through readScanHeader and gathers DC and AC selectors separately. The spectral band then
 * decides which of the two sets count.
 */
#include "jpeg/scan_header.h"

#include "io/input_buffer.h"
#include "jpeg/table_bits.h"

namespace jpegnorm {

bool readScanHeader(const std::uint8_t* body, std::size_t size, ScanHeader& scan) {
    InputBuffer input;
    input.assign(body, size);
    ScanHeader read;
    // The upper bound must hold before the loop below, which indexes the fixed array by this
    // count.
    if (!input.readByte(read.componentCount) || read.componentCount == 0 ||
        read.componentCount > kMaxScanComponents) {
        return false;
    }
    for (int i = 0; i < read.componentCount; ++i) {
        ScanComponent& component = read.components[static_cast<std::size_t>(i)];
        std::uint8_t tdTa;
        if (!input.readByte(component.cs) || !input.readByte(tdTa)) {
            return false;
        }
        component.td = highNibble(tdTa);
        component.ta = lowNibble(tdTa);
    }
    std::uint8_t ahAl;
    if (!input.readByte(read.ss) || !input.readByte(read.se) || !input.readByte(ahAl)) {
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
    // A sequential scan with band 0 to 63 takes both sets, a progressive band 0 to 0 only DC, 1 to
    // 5 only AC, and a lossless scan with predictor 1 and Se 0 only DC.
    if (scan.ss == 0 || scan.se == 0) {
        selected |= dc;
    }
    if (scan.se > 0) {
        selected |= ac;
    }
    return selected;
}

}  // namespace jpegnorm
