#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace jpegnorm {

// An attribute of a start tag as the packet writes it: from the white space
// before its name to the byte after its closing quote, and where its value
// lies between the quotes.
struct RawAttribute {
    std::size_t begin = 0, end = 0;
    std::size_t valueBegin = 0, valueEnd = 0;
    std::string_view name;
};

// The attributes of the start tag `tag` (well-formed, since expat read it),
// positions counted from `base`, in the order expat lists them; namespace
// declarations are left out, as expat leaves them out of its list.
std::vector<RawAttribute> rawAttributes(std::string_view tag, std::size_t base);

}  // namespace jpegnorm
