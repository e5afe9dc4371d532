#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace jpegnorm {

class Node;

// Describes `node` and its subtree as XML on `out`, with the data of every
// node that has data in a side file under `dir`. Returns false when a side
// file could not be created or completely written; a message naming it has
// been printed on standard error.
//
// The description is written from here, above every layer whose node classes
// it describes, by the node's dynamic type: the node classes know nothing of
// XML, so no layer below depends on this one; nor does the tree hold any of
// the description's state.
bool writeXml(const Node& node, std::FILE* out, const std::string& dir);

// Element name of a marker segment in the XML description: "SOF", "DHT",
// "APP0" to "APP15", ... Null for a code without a name (the element is then
// written as MARKER with the code as its id).
const char* markerName(std::uint16_t code);

// Writes `count` bytes as two upper-case hexadecimal digits each, with
// `separator` between them.
void writeHexBytes(std::FILE* out, const std::uint8_t* bytes, std::size_t count,
                   const char* separator);

}  // namespace jpegnorm
