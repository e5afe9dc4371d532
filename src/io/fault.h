#pragma once

#include <jpegnorm/jpegnorm.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jpegnorm {

// A fixed line the one-file form has always printed for a failure
// ("Error(1)!", "error(2) - 0xFFE2"), without newline, and its reason in
// words (see `Diagnostic::reason`), empty when the line says it all.
struct CodeLine {
    std::string text;
    std::string reason;
};

// One status has several causes; each is named where it is made, so that a
// reader sees which one a step means.
inline constexpr Status kCannotLoad = Status::Unreadable;    // the input cannot be read
inline constexpr Status kInputChanged = Status::Unreadable;  // another program saved it meanwhile
inline constexpr Status kOutOfMemory = Status::Unreadable;   // the input cannot be held
inline constexpr Status kNotTaken = Status::Unreadable;      // an argument the tool does not take

// What went wrong in a step, or nothing: the status the run ends with (the
// library's public `Status`) and the line that says why, without newline. A
// step returns it instead of printing, so that only the drivers decide where
// a message goes; like leveldb's Status or LLVM's Error, it cannot be dropped
// unread.
//
// The message is the step's own: a step that names no subject (a rename, a
// stream) gives the system's reason ("No space left on device"), and its
// caller, which knows what was being made, puts the subject before it.
// `reported` is the one failure whose lines are said already: the tree's
// writers report what they cannot write as they meet it.
class [[nodiscard]] Fault {
  public:
    static Fault none() { return Fault(); }
    static Fault reported(Status status) { return Fault(status, std::string()); }
    // A system call's failure: the message is its reason (strerror), and
    // `systemError` keeps the number for a caller that tells causes apart.
    static Fault ofSystemError(Status status, int error) {
        Fault fault(status, std::strerror(error));
        fault.systemError_ = error;
        return fault;
    }
    Fault(Status status, std::string message) : status_(status), message_(std::move(message)) {}

    bool failed() const { return status_ != Status::Ok; }
    explicit operator bool() const { return failed(); }
    // `!step()` would read as "the step failed" and mean the opposite.
    bool operator!() const = delete;
    Status status() const { return status_; }
    const std::string& message() const { return message_; }
    // The errno of `ofSystemError`, else 0.
    int systemError() const { return systemError_; }
    // The same failure, its message put behind `subject` ("cannot write
    // output 'x'" + ": " + the reason), or the subject alone when the step
    // gave no reason.
    Fault about(const std::string& subject) const {
        Fault fault(status_, message_.empty() ? subject : subject + ": " + message_);
        fault.systemError_ = systemError_;
        fault.codes_ = codes_;
        return fault;
    }
    // The same failure with one more code line behind those it has: a step
    // that fails because an inner one did adds its own line after the inner
    // one's ("SOF end error(7)", then "error(1)"). The driver that prints the
    // failure words the lines in order; the steps themselves print nothing.
    Fault withCode(std::string text, std::string reason = std::string()) const {
        Fault fault = *this;
        fault.codes_.push_back({std::move(text), std::move(reason)});
        return fault;
    }
    // The lines of `withCode`, the innermost step's first.
    const std::vector<CodeLine>& codes() const { return codes_; }

  private:
    Fault() = default;
    Status status_ = Status::Ok;
    std::string message_;
    int systemError_ = 0;
    std::vector<CodeLine> codes_;
};

// A value, or the failure that kept a step from making it (LLVM's
// Expected<T>; std::expected is C++23).
template <class T>
class [[nodiscard]] Expected {
  public:
    Expected(T value) : value_(std::move(value)), fault_(Fault::none()) {}
    // `fault` must have failed.
    Expected(Fault fault) : fault_(std::move(fault)) {}

    bool ok() const { return value_.has_value(); }
    const Fault& fault() const { return fault_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

  private:
    std::optional<T> value_;
    Fault fault_;
};

// The failure of a step that found another file than the one it expected
// (the input as it was read, saved anew by another program meanwhile):
// nothing was replaced.
inline Fault targetChanged() {
    return Fault(kInputChanged, "input changed while it was read; nothing was replaced");
}

// True of the failure `targetChanged` makes: a replacement fails otherwise
// with Status::NotWritten.
inline bool isTargetChanged(const Fault& fault) {
    return fault.failed() && fault.status() == kInputChanged;
}

}  // namespace jpegnorm
