// The sinks of memory: the caller's vector, the caller's fixed block, and a
// comparison that keeps nothing.
#include <cstring>
#include <memory>
#include <vector>

#include "app/pipeline.h"
#include "app/sink.h"
#include "io/input_buffer.h"
#include "io/output_stream.h"
#include "tree/node.h"

namespace jpegnorm {

namespace {

std::size_t sizeOf(const InputBuffer& input) {
    return input.size();
}

// What a memory sink fails with: the tree has reported what it could not
// write, and memory that does not take the output says nothing more (the
// caller's block is too small: see `FixedMemorySink::overflowed`).
Fault notWritten() {
    return Fault::reported(Status::NotWritten);
}

// Writes the tree through `stream`, comparing with the input on the way, and
// notes what was made. False when the tree could not be written whole (the
// tree has reported why) or the memory did not take it.
bool writeComparing(Node& root, const InputBuffer& input, OutputStream& stream, Sink::Made& made) {
    stream.compareWith(input.data(), sizeOf(input));
    if (writeTree(root, stream)) {
        return false;
    }
    made.haveSize = true;
    made.size = static_cast<std::size_t>(stream.size());
    made.knowSame = stream.comparison() != OutputStream::Comparison::Unknown;
    made.same = stream.comparison() == OutputStream::Comparison::Same;
    return true;
}

class MemorySink : public Sink {
  public:
    MemorySink(std::vector<std::uint8_t>& out, std::size_t expected)
        : out_(out), expected_(expected) {}

    Fault write(Node& root, const InputBuffer& input) override {
        OutputStream stream;
        stream.openMemory(expected_);
        const bool whole = writeComparing(root, input, stream, made_);
        out_ = stream.takeMemory();
        if (!whole) {
            out_.clear();
            return notWritten();
        }
        return Fault::none();
    }

    void abandon() override { out_.clear(); }

  private:
    std::vector<std::uint8_t>& out_;
    std::size_t expected_;
};

class ComparisonSink : public Sink {
  public:
    Fault write(Node& root, const InputBuffer& input) override {
        const std::size_t inputSize = sizeOf(input);
        OutputStream stream;
        stream.openComparing(input.data(), inputSize);
        if (writeTree(root, stream)) {
            return notWritten();
        }
        made_.haveSize = made_.knowSame = true;
        made_.size = static_cast<std::size_t>(stream.size());
        if (stream.comparison() != OutputStream::Comparison::Unknown) {
            made_.same = stream.comparison() == OutputStream::Comparison::Same;
            return Fault::none();
        }
        // The writer came back over bytes that had left its window: the
        // output has to be held to be compared.
        std::vector<std::uint8_t> output;
        OutputStream held;
        held.openMemory(inputSize);
        if (writeTree(root, held)) {
            return notWritten();
        }
        output = held.takeMemory();
        made_.size = output.size();
        made_.same = output.size() == inputSize &&
                     (output.empty() || std::memcmp(input.data(), output.data(), inputSize) == 0);
        return Fault::none();
    }
};

}  // namespace

Fault FixedMemorySink::write(Node& root, const InputBuffer& input) {
    OutputStream stream;
    stream.openFixed(out_.data(), out_.size());
    if (!writeComparing(root, input, stream, made_)) {
        overflowed_ = stream.overflowed();
        return notWritten();
    }
    return Fault::none();
}

std::unique_ptr<Sink> makeMemorySink(std::vector<std::uint8_t>& out, std::size_t expected) {
    return std::make_unique<MemorySink>(out, expected);
}

std::unique_ptr<Sink> makeComparisonSink() {
    return std::make_unique<ComparisonSink>();
}

}  // namespace jpegnorm
