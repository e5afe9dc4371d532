#pragma once

// The arguments of one call of a module function, checked as Python checks
// those of a def: named parameters that may also come by position, then
// keyword-only ones. Every TypeError names the function and the parameter
// and stays one short line: none carries an argument's repr, which for a
// file's bytes runs to megabytes.

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace jpegnorm {

class CallArguments {
  public:
    // Matches the call's arguments to `positional` (every one required, in
    // order, each also accepted by keyword) and `keywordOnly` (every one
    // optional). Raises TypeError for a missing argument, more positional
    // arguments than `positional` names, a keyword neither list names, or
    // an argument given both by position and by keyword.
    CallArguments(const char* function, const pybind11::args& args,
                  const pybind11::kwargs& kwargs, std::initializer_list<const char*> positional,
                  std::initializer_list<const char*> keywordOnly);
    // The same with `optional` parameters after `positional`: taken by
    // position or by keyword, each may be left out.
    CallArguments(const char* function, const pybind11::args& args, const pybind11::kwargs& kwargs,
                  std::initializer_list<const char*> positional,
                  std::initializer_list<const char*> optional,
                  std::initializer_list<const char*> keywordOnly);

    // The argument of the named parameter; a null handle for an optional or
    // keyword-only one the call did not give.
    pybind11::handle operator[](std::string_view name) const;

    // The keyword-only parameter `name` as a bool, `fallback` when not
    // given. Only True and False are taken: None, 0 or 1 raise TypeError,
    // so that a mistaken argument is not read as a choice.
    bool flag(std::string_view name, bool fallback) const;

    // The positional parameter `name` when it supports the buffer protocol;
    // raises TypeError otherwise.
    pybind11::handle bytesLike(std::string_view name) const;

    // The parameter `name` when it is a str, bytes or os.PathLike object;
    // raises TypeError otherwise.
    pybind11::handle pathLike(std::string_view name) const;

    // Raises TypeError: "<function>(): <name> must be <expected>, not <type>".
    [[noreturn]] void raiseWrongType(std::string_view name, std::string_view expected) const;

  private:
    [[noreturn]] void raise(const std::string& text) const;
    std::size_t indexOf(std::string_view name) const;

    std::string function_;
    std::vector<std::string_view> names_;
    std::vector<pybind11::handle> values_;
};

}  // namespace jpegnorm
