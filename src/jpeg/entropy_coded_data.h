#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace jpegnorm {

// True when the first image of each stream carries the same entropy-coded
// data: the bytes of every scan, from the end of its SOS segment to the next
// marker that is not a restart marker (T.81 B.2.1: FF 00 pairs, RSTn and
// fill bytes are part of it), in order, compared as one sequence. Everything
// else (the segments, stray bytes between them, further images after the EOI)
// is left out, so that a normalised file matches the file it came from. A
// stream that does not start with SOI or holds no scan matches nothing.
bool sameEntropyCodedData(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace jpegnorm
