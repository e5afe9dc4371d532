#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace jpegnorm {

// Element name of a marker segment in the XML description: "SOF", "DHT",
// "APP0" to "APP15", ... Null for a code without a name (the element is then
// written as MARKER with the code as its id).
const char* markerName(std::uint16_t code);

// Writes `count` bytes as two upper-case hexadecimal digits each, with
// `separator` between them.
void writeHexBytes(std::FILE* out, const std::uint8_t* bytes, std::size_t count,
                   const char* separator);

}  // namespace jpegnorm
