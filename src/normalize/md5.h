#pragma once

#include <string>
#include <string_view>

namespace jpegnorm {

// RFC 1321 MD5 of `bytes`, as 32 upper-case hexadecimal digits: the form of
// the GUID that names an extended XMP packet (XMP Specification Part 3,
// 1.1.3.1) and of nothing that needs to resist an attacker.
std::string md5Hex(std::string_view bytes);

}  // namespace jpegnorm
