#pragma once

#include <cstdint>
#include <memory>

#include "io/fault.h"
#include "jpeg/frame_fields.h"
#include "jpeg/markers.h"
#include "tree/node.h"

namespace jpegnorm {

class ByteCursor;

// The SOF0 segment, T.81 B.2.2 frame header, parsed into its fields and
// written back from them: components in the order read, with the
// identifiers read (any of 0 to 255), so that scan headers still select them.
class FrameHeader : public Node, public FrameFields {
  public:
    static constexpr int kMaxComponents = kMaxFrameComponents;
    using Component = FrameComponent;

    FrameHeader() : Node(kMarkerSof0) {}

    bool write(OutputStream& stream) override;
    // Lf: 8 + 3 * Nf.
    std::int64_t length() override;
};

// Parses the frame header with the cursor at its length field (after FF C0).
// Fails, printing nothing, with Status::Rejected and the one-file form's line
// (its code) and reason: the header
// ends early, or it holds what T.81 forbids or the fields cannot hold (Nf 0
// or above 4, a sampling factor outside 1 to 4, Tq above 3). A repeated
// identifier, which T.81 forbids too, is accepted as decoders accept it.
Expected<std::unique_ptr<FrameHeader>> parseFrameHeader(ByteCursor& input);

}  // namespace jpegnorm
