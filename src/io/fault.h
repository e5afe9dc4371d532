#pragma once

#include <string>
#include <utility>

namespace jpegnorm {

// Exit statuses of the commands, which are also the kinds of failure a step
// reports.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;        // usage error, or the input cannot be loaded
inline constexpr int kExitRejected = 2;     // the input is not a JPEG stream the tool can read
inline constexpr int kExitOutput = 3;       // the output cannot be created or completely written
inline constexpr int kExitWouldChange = 4;  // --check: normalising would change a file
inline constexpr int kExitPictureChanged = 5;  // --verify: the output would decode to other pixels
inline constexpr int kExitNotVerifiable = 6;   // --verify: libjpeg-turbo cannot decode the input

// What went wrong in a step, or nothing: the status a run ends with and the
// line that says why (without newline; empty when the step reported its own
// lines already). A step returns it instead of printing, so that only the
// drivers decide where a message goes; like leveldb's Status or LLVM's
// Error, it cannot be dropped unread.
class [[nodiscard]] Fault {
  public:
    static Fault none() { return Fault(); }
    Fault(int status, std::string message) : status_(status), message_(std::move(message)) {}

    bool failed() const { return status_ != kExitOk; }
    explicit operator bool() const { return failed(); }
    int status() const { return status_; }
    const std::string& message() const { return message_; }

  private:
    Fault() = default;
    int status_ = kExitOk;
    std::string message_;
};

}  // namespace jpegnorm
