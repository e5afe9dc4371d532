#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "io/fault.h"
#include "tree/node.h"
#include "tree/node_budget.h"

namespace jpegnorm {

class ByteCursor;

// Reads an application segment (APPn, T.81 B.2.4.6) whose length field is at
// the cursor, adds what it builds to `parent` and takes every node it adds
// from `budget`. False fails the scan as a segment that cannot be read; a
// reader that leaves its segment out returns true with the cursor at the
// segment's end, and one that fails may leave the cursor failed.
using SegmentReader = bool (*)(ByteCursor& input, Node& parent, NodeBudget& budget);

// What the scanner is given: a reader per application segment, indexed by n
// of APPn (an empty slot reads the segment as a generic one, its body kept as
// it stands), and the nodes the whole parse may create. The layers above wire
// the readers, so this one knows no application format.
struct ScanSetup {
    static constexpr std::size_t kAppSegments = 16;  // APP0 to APP15
    std::array<SegmentReader, kAppSegments> appReaders{};
    NodeBudget& budget;
};

// Scans the marker stream (T.81 annex B) from SOI into the top level of the
// tree: one child of the root per marker, segment and run of bytes between
// markers, up to and including the first EOI. Fails with Status::Rejected
// when the input is rejected, printing nothing: the failure carries the
// one-file form's lines (its codes) with their reasons, none when the input
// ends right after an 0xFF before the frame header.
Expected<std::unique_ptr<Node>> parseJpeg(ByteCursor& input, const ScanSetup& setup);

// The second phase, from the frame header (cursor at its length field, right
// after FF C0) to the end; its failure as parseJpeg's.
Fault parseScan(ByteCursor& input, Node& root, const ScanSetup& setup);

// T.81 B.1.1.2: outside scan data the scanner keeps the fill bytes (0xFF)
// before a marker as a raw-data node of their own, which belongs with the
// marker after it. A data byte 0xFF is always followed by a stuffed 00, so a
// raw-data node made of 0xFF only is fill.
bool isFillRun(const Node& node);

// One marker segment whose code byte is `marker`, cursor at its length field.
// An application segment with a reader goes to it. Any other segment whose
// length field cannot be read, is below 2 or runs past the input fails, and so
// does one for which no node is left.
bool parseSegment(ByteCursor& input, Node& parent, std::uint8_t marker, const ScanSetup& setup);

}  // namespace jpegnorm
