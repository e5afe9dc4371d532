#include "app/file_run.h"

#include <sys/stat.h>

#include <memory>

#include "app/sink.h"

namespace jpegnorm {

namespace {

constexpr const char* kStandardInput = "/dev/stdin";

}  // namespace

RunOutcome runFile(const std::string& in, const std::string& out, const FileRunSettings& settings) {
    const char* source = in == "-" ? kStandardInput : in.c_str();
    // What the output keeps of the input besides its bytes, taken before the
    // input is read (which moves its access time).
    ReplacementOptions replacement;
    replacement.haveInput =
        ::stat(source, &replacement.input) == 0 && S_ISREG(replacement.input.st_mode);
    replacement.keepTimes = settings.preserveTimes;
    replacement.durable = settings.sync;
    replacement.keepOthers = !settings.force;
    const std::unique_ptr<Sink> sink = makeFileSink(out, replacement);

    RunInput input;
    input.path = in;
    // Warnings about the input name it: "warning: <in file>: ...".
    input.name = in;
    RunOptions options;
    options.options = settings.options;
    return runInput(input, *sink, options);
}

}  // namespace jpegnorm
