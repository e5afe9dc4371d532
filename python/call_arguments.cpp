/*
 * Sorts one call's arguments into slots: names_ and values_ run in parallel, positional names
 * first, then optional, then keyword-only. The constructor fills the slots by position, then by
 * keyword, and throws on a mismatch, so the getters work on a call whose shape is already checked.
 * They find a slot through indexOf and test only the value's type. The slots hold borrowed handles
 * and views of the names, so args, kwargs and the name strings must outlive the object.
 */
#include "call_arguments.h"

#include <cstddef>
#include <string>

namespace py = pybind11;

namespace jpegnorm {

namespace {

// Names and type names quoted in a message are cut to this many characters:
// a keyword (**{...}) or a class name may be of any length.
constexpr std::size_t kQuotedLimit = 64;

std::string quoted(std::string_view text) {
    if (text.size() > kQuotedLimit) {
        return "'" + std::string(text.substr(0, kQuotedLimit)) + "...'";
    }
    return "'" + std::string(text) + "'";
}

// Reads the name from the type object, so no repr or other Python code of the value runs. A null
// handle must not be passed.
std::string typeName(py::handle value) {
    const std::string name = Py_TYPE(value.ptr())->tp_name;
    return name.size() > kQuotedLimit ? name.substr(0, kQuotedLimit) + "..." : name;
}

std::string counted(std::size_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

CallArguments::CallArguments(const char* function, const py::args& args, const py::kwargs& kwargs,
                             std::initializer_list<const char*> positional,
                             std::initializer_list<const char*> keywordOnly)
    : CallArguments(function, args, kwargs, positional, {}, keywordOnly) {}

CallArguments::CallArguments(const char* function, const py::args& args, const py::kwargs& kwargs,
                             std::initializer_list<const char*> positional,
                             std::initializer_list<const char*> optional,
                             std::initializer_list<const char*> keywordOnly)
    : function_(function) {
    for (const char* name : positional) {
        names_.emplace_back(name);
    }
    for (const char* name : optional) {
        names_.emplace_back(name);
    }
    for (const char* name : keywordOnly) {
        names_.emplace_back(name);
    }
    values_.resize(names_.size());

    const std::size_t given = args.size();
    const std::size_t byPosition = positional.size() + optional.size();
    // Must come before the loop below: a surplus value would land in a keyword-only slot or past
    // the end. With one positional name and two values the text reads "takes 1 positional argument
    // but 2 were given".
    if (given > byPosition) {
        raise(function_ + "() takes " + counted(byPosition, "positional argument") + " but " +
              std::to_string(given) + (given == 1 ? " was" : " were") + " given");
    }
    for (std::size_t i = 0; i < given; ++i) {
        values_[i] = args[i];
    }
    for (const auto& [key, value] : kwargs) {
        // CPython passes only str keywords to a C function.
        const std::string name = py::str(key);
        std::size_t index = 0;
        while (index < names_.size() && names_[index] != name) {
            ++index;
        }
        if (index == names_.size()) {
            raise(function_ + "() got an unexpected keyword argument " + quoted(name));
        }
        // Keywords are unique within kwargs, so a filled slot was filled by position. An explicit
        // None counts as given, since its handle is not null.
        if (values_[index]) {
            raise(function_ + "() got multiple values for argument " + quoted(name));
        }
        values_[index] = value;
    }
    // Required names hold the first slots, so the same index serves names_ and values_. Optional
    // slots may stay null.
    for (std::size_t i = 0; i < positional.size(); ++i) {
        if (!values_[i]) {
            raise(function_ + "() missing required argument " + quoted(names_[i]));
        }
    }
}

std::size_t CallArguments::indexOf(std::string_view name) const {
    std::size_t index = 0;
    while (index < names_.size() && names_[index] != name) {
        ++index;
    }
    if (index == names_.size()) {
        // A name absent from the lists is a mistake in the calling C++ code, so it surfaces as
        // RuntimeError, not TypeError.
        py::pybind11_fail(function_ + "(): no parameter " + std::string(name));
    }
    return index;
}

py::handle CallArguments::operator[](std::string_view name) const {
    return values_[indexOf(name)];
}

bool CallArguments::flag(std::string_view name, bool fallback) const {
    const py::handle value = (*this)[name];
    if (!value) {
        return fallback;
    }
    if (!PyBool_Check(value.ptr())) {
        raiseWrongType(name, "True or False");
    }
    // bool has two instances and cannot be subclassed, so comparing identity is enough.
    return value.ptr() == Py_True;
}

py::handle CallArguments::bytesLike(std::string_view name) const {
    const py::handle value = (*this)[name];
    if (!PyObject_CheckBuffer(value.ptr())) {
        raiseWrongType(name, "a bytes-like object");
    }
    return value;
}

py::handle CallArguments::pathLike(std::string_view name) const {
    const py::handle value = (*this)[name];
    // The type checks dereference the pointer, so an optional parameter must be known to be given
    // first, as normalizeFileCall does for dst.
    if (!PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()) &&
        !py::hasattr(value, "__fspath__")) {
        raiseWrongType(name, "str, bytes or os.PathLike");
    }
    return value;
}

void CallArguments::raiseWrongType(std::string_view name, std::string_view expected) const {
    raise(function_ + "(): " + std::string(name) + " must be " + std::string(expected) +
          ", not " + typeName((*this)[name]));
}

void CallArguments::raise(const std::string& text) const {
    throw py::type_error(text);
}

}  // namespace jpegnorm
