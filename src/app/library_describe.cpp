// The library's description call, apart from the byte calls of library.cpp:
// it writes files, which the WebAssembly build of those calls has no room for.
#include <memory>

#include "app/library_run.h"
#include "app/run.h"
#include "app/sink.h"
#include "jpegnorm/jpegnorm.h"

namespace jpegnorm {

DescribeResult describe(std::span<const std::uint8_t> input, const std::string& directory,
                        bool normalized) {
    DescribeResult result;
    const std::unique_ptr<Sink> sink = makeDescriptionSink(directory);
    RunInput from;
    from.inMemory = true;
    from.bytes = input;
    RunOptions run;
    run.normalise = normalized;
    RunOutcome outcome = runInput(from, *sink, run);
    result.status = runStatus(outcome.status);
    result.messages = toMessages(std::move(outcome.lines));
    return result;
}

}  // namespace jpegnorm
