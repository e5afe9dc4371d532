#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jpeg/scan_header.h"
#include "jpeg/table_definitions.h"

namespace jpegnorm {

class Node;
class DropRecorder;

// One step of the sequence the table merge judges: a table segment of the
// kind being merged, or a scan.
struct TableStep {
    enum class Kind { Definition, Scan };
    Kind kind = Kind::Definition;
    // Definition: whether the body reads as whole tables.
    bool readable = true;
    // Definition: the tables it defines. Scan: the tables it decodes with.
    TableSet tables = 0;
    // Definition: the body size.
    std::size_t size = 0;
};

// Which definitions of `steps` join the first definition (true at their
// index; false for the first, for scans and for definitions that stay). A
// definition joins when
// - it and every definition before it read as whole tables (a body that does
//   not read may redefine any table, so it and all after it stay);
// - no definition before it, joined or not, defines one of its tables: moving
//   a redefinition ahead would change the tables of the scans between (T.81
//   B.2.4: a table holds until it is redefined);
// - no scan between the first definition and it decodes with one of its
//   tables: that scan decodes with the tables it had then, or with a
//   decoder's default tables (libjpeg supplies the T.81 K.3 Huffman tables
//   for Motion-JPEG streams);
// - the merged body stays within the 65533 bytes a length field can count.
std::vector<bool> definitionsJoiningFirst(const std::vector<TableStep>& steps);

// Merges the DQT segments (`kind` kMarkerDqt) or the DHT segments (kMarkerDht)
// among the children of `root` into the first one, in tree order, as
// `definitionsJoiningFirst` decides. A scan decodes with the Huffman tables
// its header selects (`huffmanTablesSelectedBy`); for quantisation tables
// scans count as selecting none, since there are no default quantisation
// tables: a scan whose components use a table that is not yet defined cannot
// be decoded (T.81 B.2.4.1), and a redefinition never joins. Segments that
// do not join stay unchanged where they stand. The fill bytes of a segment
// that joins go with it, and `drops`, when given, is told.
void mergeTableSegments(Node& root, std::uint16_t kind, DropRecorder* drops = nullptr);

}  // namespace jpegnorm
