#pragma once

#include <cstdint>
#include <memory>

#include "tree/node.h"
#include "tree/node_budget.h"

namespace jpegnorm {

class InputBuffer;

// Scans the marker stream (T.81 annex B) from SOI into the top level of the
// tree: one child of the root per marker, segment and run of bytes between
// markers, up to and including the first EOI. Returns null when the input is
// rejected, after printing the reason on standard error (nothing is printed
// when the input ends right after an 0xFF before the frame header).
std::unique_ptr<Node> parseJpeg(InputBuffer& input);

// The second phase, from the frame header (cursor at its length field, right
// after FF C0) to the end. On failure it has printed its message. Nodes are
// taken from `budget`.
bool parseScan(InputBuffer& input, Node& root, NodeBudget& budget);

// One marker segment whose code byte is `marker`, cursor at its length field.
// APP1 goes to the EXIF parser, which never fails the scan; an EXIF segment
// whose tree would exceed the budget is dropped like one that does not parse.
// Any other segment whose length field cannot be read, is below 2 or runs
// past the input fails, and so does one for which no node is left.
bool parseSegment(InputBuffer& input, Node& parent, std::uint8_t marker, NodeBudget& budget);

}  // namespace jpegnorm
