// The Python module `jpegnorm`: the library API for bytes objects.
//
// A call reads a bytes object where it lies (it is immutable, and the
// reference held for the call keeps it alive) with the GIL released, so that
// threads normalise in parallel; normalize writes its output straight into
// the bytes object it returns. Failures become exceptions carrying the lines the command
// would print, warnings go through Python's warnings module.
#include <jpegnorm/files.h>
#include <jpegnorm/jpegnorm.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "call_arguments.h"

namespace py = pybind11;

namespace jpegnorm {

namespace {

// The module's exception and warning classes, made once at import and kept
// for the life of the process, as the module itself is.
struct ModuleClasses {
    PyObject* error = nullptr;
    PyObject* rejected = nullptr;
    PyObject* notWritten = nullptr;
    PyObject* pictureChanged = nullptr;
    PyObject* notVerifiable = nullptr;
    PyObject* warning = nullptr;
    // The dataclasses of jpegnorm._report.
    PyObject* report = nullptr;
    PyObject* dropped = nullptr;
};

ModuleClasses classes;

constexpr std::string_view kWarningPrefix = "warning: ";

// An output may leave up to 1/16 of its bytes object unused (see fittedBytes).
constexpr std::size_t kKeptSlackDivisor = 16;

// The bytes a call works on, readable while the GIL is released: a bytes
// object is read in place; any other bytes-like object (bytearray,
// memoryview, mmap) is copied first, since another thread may change it
// while the core reads it.
class InputBytes {
  public:
    explicit InputBytes(py::handle data) {
        if (PyBytes_Check(data.ptr())) {
            owner_ = py::reinterpret_borrow<py::object>(data);
            view_ = {reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(data.ptr())),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr()))};
            return;
        }
        // Raises TypeError for an object that is not bytes-like, BufferError
        // for one that is not contiguous.
        Py_buffer buffer;
        if (PyObject_GetBuffer(data.ptr(), &buffer, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
        const auto* bytes = static_cast<const std::uint8_t*>(buffer.buf);
        copy_.assign(bytes, bytes + buffer.len);
        PyBuffer_Release(&buffer);
        view_ = copy_;
    }

    std::span<const std::uint8_t> view() const { return view_; }

  private:
    py::object owner_;
    std::vector<std::uint8_t> copy_;
    std::span<const std::uint8_t> view_;
};

std::string withoutNewline(std::string text) {
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// The exception message: the error lines of the run as the command prints
// them, one per line.
std::string errorText(const std::vector<Message>& messages, const char* fallback) {
    std::string text;
    for (const Message& message : messages) {
        if (message.kind == Message::Kind::Error) {
            if (!text.empty()) {
                text += '\n';
            }
            text += withoutNewline(message.text);
        }
    }
    return text.empty() ? fallback : text;
}

PyObject* failureClass(Status status) {
    switch (status) {
        case Status::Rejected:
            return classes.rejected;
        case Status::NotWritten:
            return classes.notWritten;
        case Status::PictureChanged:
            return classes.pictureChanged;
        case Status::NotVerifiable:
            return classes.notVerifiable;
        case Status::Ok:
        case Status::Unreadable:
            break;
    }
    return classes.error;
}

// Raises the exception for a call that failed with `status`; its `messages`
// attribute lists every line of the run, and a PictureChangedError says
// where the first difference lies.
[[noreturn]] void raiseFailure(Status status, const std::vector<Message>& messages,
                               const Verification& verification = {}) {
    PyObject* type = failureClass(status);
    const char* fallback =
        status == Status::Rejected ? "input rejected" : "output cannot be written whole";
    py::list lines;
    for (const Message& message : messages) {
        lines.append(withoutNewline(message.text));
    }
    py::object exception = py::reinterpret_borrow<py::object>(type)(errorText(messages, fallback));
    exception.attr("messages") = lines;
    // Why, in words, of the first error line that has a reason.
    py::object reason = py::none();
    for (const Message& message : messages) {
        if (message.kind == Message::Kind::Error && !message.reason.empty()) {
            reason = py::str(message.reason);
            break;
        }
    }
    exception.attr("reason") = reason;
    if (status == Status::PictureChanged) {
        exception.attr("image") = verification.image;
        exception.attr("component") = verification.component;
        exception.attr("row") = verification.row;
        exception.attr("column") = verification.column;
        exception.attr("what") = verification.what.empty() ? py::object(py::none())
                                                           : py::object(py::str(verification.what));
        exception.attr("scan") =
            verification.scan ? py::object(py::int_(*verification.scan)) : py::object(py::none());
        exception.attr("proof") =
            verification.proof == VerifyProof::Pixels         ? "pixels"
            : verification.proof == VerifyProof::Coefficients ? "coefficients"
                                                              : "structure";
    }
    PyErr_SetObject(type, exception.ptr());
    throw py::error_already_set();
}

// Each line a successful run would print on standard error (warnings, and
// the reasons a part was kept as it was) as a JpegnormWarning; raises when
// the warnings filter turns one into an error.
void issueWarnings(const std::vector<Message>& messages) {
    for (const Message& message : messages) {
        if (message.kind == Message::Kind::Info) {
            continue;
        }
        std::string text = withoutNewline(message.text);
        if (text.starts_with(kWarningPrefix)) {
            text.erase(0, kWarningPrefix.size());
        }
        if (PyErr_WarnEx(classes.warning, text.c_str(), 1) != 0) {
            throw py::error_already_set();
        }
    }
}

// What a run reports besides its output, in the fields of a Report.
struct ReportFields {
    Status status = Status::Ok;
    bool written = false;
    std::size_t bytesIn = 0;
    std::optional<std::size_t> bytesOut;
    const std::vector<Dropped>* dropped = nullptr;
    std::size_t thumbnailBytes = 0;
    const std::vector<Message>* messages = nullptr;
    const Verification* verification = nullptr;
    // The file call's warnings name its input, as the one-file form prints
    // them; a Report gives them as the batch's --json does, without it.
    std::string namedInput;
};

// The lines split as the command's --json splits them: warnings (without
// "warning: ") and every other line.
py::object makeReport(const ReportFields& fields) {
    py::list warningLines;
    py::list errorLines;
    // As --json gives it: why, in words, of the first line that has a reason.
    py::object reason = py::none();
    for (const Message& message : *fields.messages) {
        if (reason.is_none() && !message.reason.empty()) {
            reason = py::str(message.reason);
        }
        std::string text = withoutNewline(message.text);
        if (message.kind == Message::Kind::Warning) {
            if (text.starts_with(kWarningPrefix)) {
                text.erase(0, kWarningPrefix.size());
            }
            if (!fields.namedInput.empty() && text.starts_with(fields.namedInput)) {
                text.erase(0, fields.namedInput.size());
            }
            warningLines.append(text);
        } else {
            errorLines.append(text);
        }
    }
    py::list dropped;
    const py::handle droppedClass(classes.dropped);
    for (const Dropped& d : *fields.dropped) {
        dropped.append(droppedClass(
            d.kind, d.name, d.count, d.bytes, d.image,
            d.block.empty() ? py::object(py::none()) : py::object(py::str(d.block)),
            d.keptBy.empty() ? py::object(py::none()) : py::object(py::str(d.keptBy))));
    }
    py::object verified = py::none();
    if (fields.verification->verdict == Verification::Verdict::Verified) {
        verified = py::bool_(true);
    } else if (fields.verification->verdict == Verification::Verdict::Changed) {
        verified = py::bool_(false);
    }
    const py::handle reportClass(classes.report);
    return reportClass(
        static_cast<int>(fields.status), fields.written, fields.bytesIn,
        fields.bytesOut ? py::object(py::int_(*fields.bytesOut)) : py::object(py::none()),
        py::tuple(dropped), fields.thumbnailBytes, py::tuple(warningLines), py::tuple(errorLines),
        verified, reason);
}

// The report of a byte call that made `output`.
template <typename CallResult>
py::object byteReport(const CallResult& result, std::size_t bytesIn, std::size_t bytesOut) {
    ReportFields fields;
    fields.status = result.status;
    fields.bytesIn = bytesIn;
    fields.bytesOut = bytesOut;
    fields.dropped = &result.dropped;
    fields.thumbnailBytes = result.thumbnailBytes;
    fields.messages = &result.messages;
    fields.verification = &result.verification;
    return makeReport(fields);
}

// normalize's return value: the bytes alone, or with `report` the bytes and
// their Report.
template <typename CallResult>
py::object withReport(py::bytes output, const CallResult& result, std::size_t bytesIn,
                      bool report) {
    if (!report) {
        return output;
    }
    const std::size_t bytesOut = static_cast<std::size_t>(PyBytes_GET_SIZE(output.ptr()));
    return py::make_tuple(output, byteReport(result, bytesIn, bytesOut));
}

using KindChooser = bool (*)(std::string_view, Options&, std::string&);

// The kinds `keep=` or `drop=` names, set in `options`: one str of names
// separated by commas, as the command takes it, or a list, tuple, set or
// frozenset of such str. Raises TypeError for anything else, ValueError for
// a name that is no kind.
void chooseKinds(const CallArguments& arguments, const char* function, const char* name,
                 KindChooser choose, Options& options) {
    const py::handle value = arguments[name];
    if (!value) {
        return;
    }
    constexpr const char* kExpected = "a str or a list, tuple or set of str";
    std::vector<std::string> lists;
    if (PyUnicode_Check(value.ptr())) {
        lists.push_back(value.cast<std::string>());
    } else if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr()) ||
               PyAnySet_Check(value.ptr())) {
        for (const py::handle item : value) {
            if (!PyUnicode_Check(item.ptr())) {
                arguments.raiseWrongType(name, kExpected);
            }
            lists.push_back(item.cast<std::string>());
        }
    } else {
        arguments.raiseWrongType(name, kExpected);
    }
    for (const std::string& list : lists) {
        std::string reason;
        if (!choose(list, options, reason)) {
            throw py::value_error(std::string(function) + "(): " + name + ": " + reason);
        }
        // A kind kept by default named with keep=: taken, and said.
        if (!reason.empty()) {
            const std::string note = std::string(function) + "(): " + name + ": " + reason;
            if (PyErr_WarnEx(classes.warning, note.c_str(), 1) != 0) {
                throw py::error_already_set();
            }
        }
    }
}

// The options of a call as the command's: drop_gps, keep and drop.
Options optionsOf(const CallArguments& arguments, const char* function) {
    Options options;
    options.dropGps = arguments.flag("drop_gps", false);
    chooseKinds(arguments, function, "keep", chooseKept, options);
    chooseKinds(arguments, function, "drop", chooseDropped, options);
    return options;
}

// `verify=`: True or "structure" for the structural proof, "pixels" for
// libjpeg-turbo's; False or absent for none. Raises TypeError for another
// type, ValueError for another str.
void chooseProof(const CallArguments& arguments, const char* function, Options& options) {
    const py::handle value = arguments["verify"];
    if (!value || PyBool_Check(value.ptr())) {
        options.verify = arguments.flag("verify", false);
        return;
    }
    if (!PyUnicode_Check(value.ptr())) {
        arguments.raiseWrongType("verify", "a bool, 'structure' or 'pixels'");
    }
    const std::string proof = value.cast<std::string>();
    if (proof != "structure" && proof != "pixels") {
        throw py::value_error(std::string(function) +
                              "(): verify: takes True, 'structure' or 'pixels', not '" + proof +
                              "'");
    }
    options.verify = true;
    options.verifyProof = proof == "pixels" ? VerifyProof::Pixels : VerifyProof::Structure;
}

// The library's own call, its output copied into a new bytes object.
py::object normalizeCopied(const InputBytes& input, const Options& options, bool report) {
    Result result;
    {
        py::gil_scoped_release unlocked;
        result = normalize(input.view(), options);
    }
    if (!result.ok()) {
        raiseFailure(result.status, result.messages, result.verification);
    }
    issueWarnings(result.messages);
    py::bytes output(reinterpret_cast<const char*>(result.output.data()), result.output.size());
    return withReport(std::move(output), result, input.view().size(), report);
}

// `bytes`, made with `room` bytes, cut to its first `size`. A small cut only
// sets the length: giving the tail back would shrink the block below the
// next call's room, and glibc then maps every large block afresh (its mmap
// threshold follows the last block freed), so each call would fault fresh
// pages in, which costs more than the work on a 24-megapixel file.
py::bytes fittedBytes(py::object bytes, std::size_t room, std::size_t size) {
    PyObject* object = bytes.release().ptr();
    if (room - size <= room / kKeptSlackDivisor) {
        Py_SET_SIZE(object, static_cast<Py_ssize_t>(size));
        PyBytes_AS_STRING(object)[size] = '\0';
    } else if (_PyBytes_Resize(&object, static_cast<Py_ssize_t>(size)) != 0) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::bytes>(object);
}

// The output is written straight into the bytes object returned, made with
// room for any output of the input and shrunk to the output's size after.
py::object normalizeBytes(py::handle data, const Options& options, bool report) {
    const InputBytes input(data);
    const std::size_t room = outputRoom(input.view().size());
    PyObject* made = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room));
    if (made == nullptr) {
        throw py::error_already_set();
    }
    py::object output = py::reinterpret_steal<py::object>(made);
    const std::span<std::uint8_t> out{reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(made)),
                                      room};
    IntoResult result;
    {
        py::gil_scoped_release unlocked;
        result = normalizeInto(input.view(), out, options);
    }
    if (result.tooSmall) {
        return normalizeCopied(input, options, report);
    }
    if (result.status != Status::Ok) {
        raiseFailure(result.status, result.messages, result.verification);
    }
    issueWarnings(result.messages);
    return withReport(fittedBytes(std::move(output), room, result.size), result,
                      input.view().size(), report);
}

bool isNormalized(py::handle data, const Options& options) {
    const InputBytes input(data);
    CheckResult result;
    {
        py::gil_scoped_release unlocked;
        result = checkNormalized(input.view(), options);
    }
    if (!result.ok()) {
        raiseFailure(result.status, result.messages);
    }
    issueWarnings(result.messages);
    return result.normalized;
}

// A path given as str, bytes or path-like, in the file system's encoding,
// as os.fsencode gives it.
std::string pathOf(py::handle given, const char* name) {
    const py::bytes encoded = py::module_::import("os").attr("fsencode")(given);
    std::string path = encoded;
    // A path with a NUL would name a different, shorter path to the system.
    if (path.find('\0') != std::string::npos) {
        throw py::value_error(std::string("embedded null byte in ") + name);
    }
    return path;
}

std::string directoryPath(py::handle directory) {
    return pathOf(directory, "directory");
}

void describeBytes(py::handle data, py::handle directory, bool normalized) {
    const std::string path = directoryPath(directory);
    const InputBytes input(data);
    DescribeResult result;
    {
        py::gil_scoped_release unlocked;
        result = describe(input.view(), path, normalized);
    }
    if (!result.ok()) {
        raiseFailure(result.status, result.messages);
    }
    issueWarnings(result.messages);
}

// `verify=`, `autorot=` and `trim=` of normalize and normalize_file, with what
// this build can do checked first.
void chooseProofAndTurn(const CallArguments& arguments, const char* function, Options& options) {
    chooseProof(arguments, function, options);
    options.autoRotate = arguments.flag("autorot", false);
    options.trim = arguments.flag("trim", false);
    if (options.trim && !options.autoRotate) {
        throw py::value_error("trim needs autorot");
    }
    if (options.autoRotate && !autoRotateAvailable()) {
        throw py::value_error(
            "autorot needs libjpeg-turbo's TurboJPEG, which this jpegnorm was built without "
            "(Debian: libturbojpeg0-dev)");
    }
    if (options.verify && options.verifyProof == VerifyProof::Pixels && !verifyAvailable()) {
        throw py::value_error(
            "verify='pixels' needs libjpeg-turbo, which this jpegnorm was built without "
            "(Debian: libjpeg62-turbo-dev)");
    }
}

py::object normalizeFileCall(const py::args& args, const py::kwargs& kwargs) {
    const CallArguments arguments(
        "normalize_file", args, kwargs, {"src"}, {"dst"},
        {"drop_gps", "keep", "drop", "verify", "autorot", "trim", "preserve_times", "sync",
         "force"});
    const std::filesystem::path in = pathOf(arguments.pathLike("src"), "src");
    std::filesystem::path out = in;
    if (const py::handle dst = arguments["dst"]; dst && !dst.is_none()) {
        out = pathOf(arguments.pathLike("dst"), "dst");
    }
    Options options = optionsOf(arguments, "normalize_file");
    chooseProofAndTurn(arguments, "normalize_file", options);
    FileOptions file;
    file.preserveTimes = arguments.flag("preserve_times", false);
    file.sync = arguments.flag("sync", false);
    file.force = arguments.flag("force", false);
    Result result;
    {
        py::gil_scoped_release unlocked;
        result = normalizeFile(in, out, options, file);
    }
    ReportFields fields;
    fields.status = result.status;
    fields.written = result.written;
    fields.bytesIn = result.bytesIn;
    if (result.ok()) {
        fields.bytesOut = result.bytesOut;
    }
    fields.dropped = &result.dropped;
    fields.thumbnailBytes = result.thumbnailBytes;
    fields.messages = &result.messages;
    fields.verification = &result.verification;
    fields.namedInput = in.native() + ": ";
    return makeReport(fields);
}

py::tuple kindNames(const std::vector<std::string>& names) {
    py::list list;
    for (const std::string& name : names) {
        list.append(py::str(name));
    }
    return py::tuple(list);
}

// The functions as Python calls them: the arguments are checked here (see
// CallArguments), then handed on as the types the calls above take.
py::object normalizeCall(const py::args& args, const py::kwargs& kwargs) {
    const CallArguments arguments("normalize", args, kwargs, {"data"},
                                  {"drop_gps", "keep", "drop", "verify", "autorot", "trim",
                                   "report"});
    const py::handle data = arguments.bytesLike("data");
    Options options = optionsOf(arguments, "normalize");
    chooseProofAndTurn(arguments, "normalize", options);
    return normalizeBytes(data, options, arguments.flag("report", false));
}

bool isNormalizedCall(const py::args& args, const py::kwargs& kwargs) {
    const CallArguments arguments("is_normalized", args, kwargs, {"data"},
                                  {"drop_gps", "keep", "drop"});
    const py::handle data = arguments.bytesLike("data");
    return isNormalized(data, optionsOf(arguments, "is_normalized"));
}

// The batch summary's words for what its files left out, for a runner of
// batches in Python: `files` is (dropped, number of files) pairs, each
// dropped a sequence of objects with .name and .kept_by (Dropped); returns
// the summary's line (without "jpegnorm: ") and its (name, keep, files)
// counts as --json's summary gives them.
py::tuple leftOutCall(const py::iterable& files, bool wouldLeave) {
    std::vector<std::pair<std::vector<Dropped>, std::size_t>> lists;
    for (const py::handle entry : files) {
        const py::tuple pair = py::reinterpret_borrow<py::object>(entry).cast<py::tuple>();
        if (pair.size() != 2) {
            throw py::value_error("_left_out(): each entry is (dropped, files)");
        }
        std::vector<Dropped> dropped;
        for (const py::handle item : py::reinterpret_borrow<py::iterable>(pair[0])) {
            Dropped d;
            d.name = item.attr("name").cast<std::string>();
            const py::object keptBy = item.attr("kept_by");
            d.keptBy = keptBy.is_none() ? std::string() : keptBy.cast<std::string>();
            dropped.push_back(std::move(d));
        }
        lists.emplace_back(std::move(dropped), pair[1].cast<std::size_t>());
    }
    const LeftOutSummary summary = leftOutSummary(lists, wouldLeave);
    py::list counts;
    for (const LeftOutCount& c : summary.counts) {
        counts.append(py::make_tuple(
            c.name, c.keptBy.empty() ? py::object(py::none()) : py::object(py::str(c.keptBy)),
            c.files));
    }
    return py::make_tuple(summary.text, counts);
}

void describeCall(const py::args& args, const py::kwargs& kwargs) {
    const CallArguments arguments("describe", args, kwargs, {"data", "directory"}, {"normalized"});
    describeBytes(arguments.bytesLike("data"), arguments.pathLike("directory"),
                  arguments.flag("normalized", false));
}

PyObject* newClass(const char* name, const char* doc, PyObject* bases) {
    PyObject* type = PyErr_NewExceptionWithDoc(name, doc, bases, nullptr);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    return type;
}

void addClasses(py::module_& module) {
    classes.error = newClass("jpegnorm.Error", "A jpegnorm call failed.", PyExc_Exception);
    const py::tuple rejectedBases =
        py::make_tuple(py::handle(classes.error), py::handle(PyExc_ValueError));
    classes.rejected = newClass("jpegnorm.RejectedError",
                                "The input is not a JPEG stream jpegnorm reads; str() is the "
                                "parser's messages, .messages every line of the run.",
                                rejectedBases.ptr());
    const py::tuple notWrittenBases =
        py::make_tuple(py::handle(classes.error), py::handle(PyExc_OSError));
    classes.notWritten = newClass("jpegnorm.NotWrittenError",
                                  "The output cannot be made whole: a segment too long for its "
                                  "length field, a side file that cannot be written.",
                                  notWrittenBases.ptr());
    classes.pictureChanged = newClass(
        "jpegnorm.PictureChangedError",
        "With verify=True: the output would decode to other pixels than the input, so it is not "
        "returned; .image, .component, .row and .column say where the first difference lies (from "
        "0), .what what differs when it is not a sample, .scan the scan whose state or data "
        "differs (the structural proof; else None), .proof the proof made ('structure' or "
        "'pixels').",
        classes.error);
    const py::tuple notVerifiableBases =
        py::make_tuple(py::handle(classes.error), py::handle(PyExc_ValueError));
    classes.notVerifiable = newClass(
        "jpegnorm.NotVerifiableError",
        "With verify='pixels': libjpeg-turbo cannot decode the input (12-bit, lossless or "
        "hierarchical frames), so the output cannot be proved to hold its picture; it is not "
        "returned.",
        notVerifiableBases.ptr());
    classes.warning =
        newClass("jpegnorm.JpegnormWarning",
                 "Something was left out or kept as it was; the call went on.", PyExc_UserWarning);
    module.attr("Error") = py::handle(classes.error);
    module.attr("RejectedError") = py::handle(classes.rejected);
    module.attr("NotWrittenError") = py::handle(classes.notWritten);
    module.attr("PictureChangedError") = py::handle(classes.pictureChanged);
    module.attr("NotVerifiableError") = py::handle(classes.notVerifiable);
    module.attr("JpegnormWarning") = py::handle(classes.warning);
    // Defined in Python (dataclasses pickle and compare by value); offered
    // here with the module's other classes.
    const py::module_ report = py::module_::import("jpegnorm._report");
    classes.report = py::object(report.attr("Report")).release().ptr();
    classes.dropped = py::object(report.attr("Dropped")).release().ptr();
    module.attr("Report") = py::handle(classes.report);
    module.attr("Dropped") = py::handle(classes.dropped);
}

}  // namespace

}  // namespace jpegnorm

PYBIND11_MODULE(_jpegnorm, module) {
    using namespace jpegnorm;
    // The docstrings give the signatures in Python's own terms, as the type
    // stub beside the package (_jpegnorm.pyi) declares them.
    py::options options;
    options.disable_function_signatures();

    module.doc() =
        "Normalises JPEG files that carry EXIF data, in memory: the library behind the "
        "jpegnorm command. Imported through the jpegnorm package.";
    module.attr("__version__") = version();
    module.attr("KEEP_KINDS") = kindNames(keptKindNames());
    module.attr("DROP_KINDS") = kindNames(droppedKindNames());
    addClasses(module);

    module.def("normalize", &normalizeCall,
               "normalize(data: ReadableBuffer, *, drop_gps: bool = False, keep: Kinds = (), "
               "drop: Kinds = (), verify: bool | str = False, autorot: bool = False, trim: bool = "
               "False, report: Literal[False] = False) -> bytes\n"
               "normalize(data: ReadableBuffer, *, drop_gps: bool = False, keep: Kinds = (), "
               "drop: Kinds = (), verify: bool | str = False, autorot: bool = False, trim: bool = "
               "False, report: Literal[True]) -> tuple[bytes, Report]\n\n"
               "The normalised JPEG file of the whole file `data` (bytes or any bytes-like "
               "object), as the jpegnorm command writes it. With drop_gps, the GPS "
               "directory and its pointer are left out too. keep names kinds the normal form "
               "drops (KEEP_KINDS: xmp, iptc, comment, thumbnail, app, rights) and drop kinds it "
               "keeps (DROP_KINDS: gps, makernote, serial, owner, private, all), as the command's --keep and --drop do: a str of "
               "names separated by commas, or a list, tuple or set of them; an unknown kind "
               "raises ValueError. With verify (True or 'structure'), the output is returned only "
               "when every image of it is proved to hold the input's picture for every decoder: "
               "each scan's entropy-coded data the same bytes, decoded with the same frame, scan "
               "header, tables, restart interval and colour transform; with verify='pixels', "
               "input and output are decoded with libjpeg-turbo and the output is returned only "
               "when every image of it has the input's samples. "
               "With autorot, a picture whose Orientation is 2 to 8 "
               "is turned upright losslessly and Orientation set to 1, as the command's "
               "--autorot does; trim drops the partial blocks of an edge that moves, which is "
               "otherwise rejected. With report=True the call returns the bytes and a Report of "
               "what was dropped and said, as the command's --json line gives it.\n"
               "Raises RejectedError (a ValueError) when data is not a JPEG stream jpegnorm "
               "reads, NotWrittenError when the output cannot be made whole, and with verify "
               "PictureChangedError when a picture would change, with verify='pixels' "
               "NotVerifiableError (a ValueError) when libjpeg-turbo cannot decode the input.");
    module.def("normalize_file", &normalizeFileCall,
               "normalize_file(src: StrOrBytesPath, dst: StrOrBytesPath | None = None, *, "
               "drop_gps: bool = False, keep: Kinds = (), drop: Kinds = (), verify: bool | str "
               "= False, autorot: bool = False, trim: bool = False, preserve_times: bool = False, sync: bool = False, force: bool = False) -> "
               "Report\n\n"
               "Normalises the file `src` into the file `dst` (str, bytes or path-like), or in "
               "place when dst is None or names src, as the command `jpegnorm src dst` does: "
               "the output is written whole beside dst and renamed over it only while src is "
               "still the file that was read; a file replaced keeps its mode, owner, group and "
               "extended attributes, a symbolic link stays a link, a write-protected output is "
               "refused, and in place a file normalised already is left alone. An existing dst "
               "that is neither src nor an earlier output of it is refused unless force. With "
               "preserve_times dst takes the times of src, with sync it is on disk before the "
               "call returns; drop_gps, keep, drop, verify, autorot and trim are normalize's. The GIL is "
               "released during the call. The outcome of the file is the Report returned "
               "(.status the command's exit status, .ok, .written): nothing is raised or warned "
               "for it. Raises TypeError or ValueError for a mistaken argument.");
    module.def("is_normalized", &isNormalizedCall,
               "is_normalized(data: ReadableBuffer, *, drop_gps: bool = False, keep: str | "
               "list[str] | tuple[str, ...] | set[str] | frozenset[str] "
               "= (), drop: str | list[str] | tuple[str, ...] | set[str] | frozenset[str] = ()) -> "
               "bool\n\n"
               "Whether normalize(data, drop_gps=drop_gps, keep=keep, drop=drop) would return "
               "data unchanged.\n"
               "Raises RejectedError when data is not a JPEG stream jpegnorm reads.");
    module.def(
        "verify_available", [] { return verifyAvailable(); },
        "verify_available() -> bool\n\n"
        "Whether this build decodes with libjpeg-turbo, which normalize(..., verify='pixels') "
        "needs.");
    module.def("_left_out", &leftOutCall, py::arg("files"), py::arg("would_leave") = false,
               "_left_out(files, would_leave=False) -> tuple[str, list[tuple[str, str | None, "
               "int]]]\n\n"
               "For a batch run in Python (jpegnorm.dask): the summary's line of what its files "
               "left out and its counts, in the command's words. files holds (dropped, n) pairs: "
               "a sequence of Dropped and the number of files that left out just that.");
    module.def("describe", &describeCall,
               "describe(data: ReadableBuffer, directory: StrOrBytesPath, *, normalized: bool = "
               "False) -> None\n\n"
               "Writes tree.xml and the data side files of the tree of `data` into "
               "`directory` (str, bytes or path-like; created when missing), the tree after "
               "normalising when `normalized` is true.\n"
               "Raises RejectedError when data is not a JPEG stream jpegnorm reads, "
               "NotWrittenError when a file cannot be written.");
}
