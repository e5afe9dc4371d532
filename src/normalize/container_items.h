#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jpegnorm {

// The media items of a container directory (Google's
// `Container:Directory`, a sequence of `Container:Item`) in directory order.
// The first item is the primary image; each further one lies behind the
// primary image's end, after the items before it and their padding, and is
// `Item:Length` bytes long.
struct ContainerItem {
    std::optional<std::uint64_t> length;  // Item:Length, when its digits are read
    std::uint64_t padding = 0;            // Item:Padding: bytes behind the item
    // Where the digits of Item:Length lie in the packet (attribute value or
    // element text).
    std::size_t lengthBegin = 0, lengthEnd = 0;
};

struct ContainerDirectory {
    // False when the packet is no well-formed XML, or an Item:Length or
    // Item:Padding is no plain decimal number.
    bool readable = true;
    std::vector<ContainerItem> items;
    // The white space between the end of the root element and the
    // <?xpacket end?> instruction (XMP Specification Part 1, 7.3.2), where
    // the packet has one: the padding the packet may grow into.
    std::optional<std::size_t> paddingBegin;
    std::size_t paddingEnd = 0;
};

// The container items of `packet` (UTF-8; trailing NUL bytes ignored).
ContainerDirectory readContainerDirectory(std::string_view packet);

// `packet` with the Item:Length of item `i` set to `lengths[i]` wherever it
// is given (`lengths` has one slot per item of `directory`, read from that
// packet): only the digits change. When the digits grow or shrink in
// number, the packet's padding gives or takes the difference where it can,
// so that the packet keeps its size; otherwise the packet's size changes by
// the difference. None when an item to change has no Length of its own.
std::optional<std::string> withItemLengths(
    std::string_view packet, const ContainerDirectory& directory,
    const std::vector<std::optional<std::uint64_t>>& lengths);

}  // namespace jpegnorm
