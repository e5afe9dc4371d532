#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "io/fault.h"
#include "io/file_identity.h"
#include "io/output_stream.h"

namespace jpegnorm {

class InputBuffer;
class Node;

// Where the output of one run goes. The run asks the sink in this order:
// `prepare` before the input is read, `write` once the tree is made, then
// `commit` to make what was written the destination's, or `abandon` when
// anything failed after `write`. Until `commit`, a sink that can (a file
// that is replaced, memory) shows nothing at the destination; a descriptor
// the caller opened takes the bytes as they are written.
class Sink {
  public:
    virtual ~Sink() = default;

    // Refuses a destination that cannot take an output, before any work.
    virtual Fault prepare() { return Fault::none(); }
    virtual Fault write(Node& root, const InputBuffer& input) = 0;
    virtual Fault commit() { return Fault::none(); }
    // What `commit` of a run in place says when another program saved the
    // input since it was read (the run's own check says the same).
    static Fault inputChanged() { return targetChanged(); }
    virtual void abandon() {}
    // Before `write`: normalising left something out, so the output is
    // most likely not the input's bytes (a hint: a sink that compares
    // still compares).
    virtual void expectChange() {}
    // Whether what `write` writes stays unseen at the destination until
    // `commit` (a file replaced whole), so that it may be proved there
    // first; a descriptor takes the bytes as they come.
    virtual bool holdsUntilCommit() const { return false; }
    // After `write`, with `holdsUntilCommit`: the file that holds the bytes
    // written until `commit` moves it into place; empty when none was
    // written (`made().leftAlone`: the output is the input's bytes).
    virtual std::string writtenPath() const { return {}; }

    // After `write`: what was made.
    struct Made {
        bool haveSize = false;
        std::size_t size = 0;  // bytes of the output (with a comparison: that it would have)
        bool knowSame = false;
        bool same = false;       // the output's bytes are exactly the input's
        bool leftAlone = false;  // the destination was the input and is kept as it was
        // A file replaced: the new file, which the path names once committed.
        bool haveFile = false;
        FileIdentity file;
    };
    const Made& made() const { return made_; }

  protected:
    Made made_;
};

// What a replacement keeps and how it treats the file it replaces.
struct ReplacementOptions {
    // The input's status, taken before it was read, when it is a regular
    // file: an output that names the same file is the input itself, rewritten
    // in place; an output made new gets its permissions; -p gives the output
    // its times.
    bool haveInput = false;
    struct stat input {};
    bool keepTimes = false;
    // --sync: the replacement is durable before it is reported (its data
    // synced before the rename, its directory after).
    bool durable = false;
    // The output's directory is made, with its parents, when it is missing
    // (-o DIR mirrors a tree), once the output is about to be written.
    bool makeParent = false;
    // -i --backup: the file replaced stays beside the new one, its name +
    // this suffix; empty for none. An existing backup is never replaced:
    // the output is then not written.
    std::string backupSuffix;
    // An existing output that is not the input is replaced only when it
    // holds an earlier output of the input (the same entropy-coded data): a
    // file of another photo, or one the tool cannot read, is refused, not
    // lost (the two-path form without --force).
    bool keepOthers = false;
};

// A file by path, replaced only once the new output is complete (a
// temporary file beside it, renamed over it), keeping the mode, owner, group
// and extended attributes of the file it replaces; a path that names a
// descriptor or something other than a regular file is written through
// instead (see `makeDescriptorSink`). An output whose bytes equal those of
// the file it would replace, when that file is the input, is not rewritten.
std::unique_ptr<Sink> makeFileSink(const std::string& path, const ReplacementOptions& options);

// A descriptor the caller opened (standard output, /dev/fd/N), written from
// its position with its flags and never replaced; `name` is how messages
// name it.
std::unique_ptr<Sink> makeDescriptorSink(int fd, const std::string& name);

// The caller's vector, filled with the output; room for `expected` bytes is
// made at once.
std::unique_ptr<Sink> makeMemorySink(std::vector<std::uint8_t>& out, std::size_t expected);

// The caller's block, written in place; an output that does not fit fails
// with `overflowed()` true of the returned sink's stream (see
// `FixedMemorySink`).
class FixedMemorySink : public Sink {
  public:
    explicit FixedMemorySink(std::span<std::uint8_t> out) : out_(out) {}
    Fault write(Node& root, const InputBuffer& input) override;
    bool overflowed() const { return overflowed_; }

  private:
    std::span<std::uint8_t> out_;
    bool overflowed_ = false;
};

// Nothing is kept: what writing would give is compared with the input's
// bytes (--check, checkNormalized).
std::unique_ptr<Sink> makeComparisonSink();

// The XML description of the tree with its side files in `directory`
// (created when missing), moved into place whole or not at all, under a lock
// on the directory so that two descriptions into it never mix.
std::unique_ptr<Sink> makeDescriptionSink(const std::string& directory);

}  // namespace jpegnorm
