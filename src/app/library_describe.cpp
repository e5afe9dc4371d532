// describe() of the public API: the describe command's code on a buffer in
// memory, with every line it would print collected instead.
#include "app/command_describe.h"
#include "io/diagnostics.h"
#include "io/input_buffer.h"
#include "jpegnorm/jpegnorm.h"

namespace jpegnorm {

namespace {

Message::Kind kindOf(Severity severity) {
    switch (severity) {
        case Severity::Info:
            return Message::Kind::Info;
        case Severity::Error:
            return Message::Kind::Error;
        case Severity::Warning:
            return Message::Kind::Warning;
    }
    return Message::Kind::Error;
}

}  // namespace

DescribeResult describe(std::span<const std::uint8_t> input, const std::string& directory,
                        bool normalized) {
    DescribeResult result;
    DiagnosticsCapture capture;
    InputBuffer buffer;
    buffer.assign(input.data(), input.size());
    result.status = static_cast<Status>(describeInput(buffer, directory, normalized, "<buffer>"));
    for (Diagnostic& line : capture.take()) {
        result.messages.push_back({kindOf(line.severity), std::move(line.text)});
    }
    return result;
}

}  // namespace jpegnorm
