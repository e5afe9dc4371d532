#pragma once

// jpegnorm on files: one input path into one output path, replaced whole,
// the way the command `jpegnorm <in file> <out file>` does it, and a batch of
// files as `jpegnorm -i`, `-o DIR` and `--check` run it. These calls
// need a POSIX file system; the byte calls of <jpegnorm/jpegnorm.h> build and
// run without them.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "jpegnorm/jpegnorm.h"

namespace jpegnorm {

// What a file call keeps of the input besides what normalising keeps, and
// how it treats an output that exists.
struct FileOptions {
    bool preserveTimes = false;  // `-p`: the output takes the input's access and modification times
    bool sync = false;  // `--sync`: the output is on disk (data, then its directory) before the
                        // call returns
    // `-f`: an existing output that is neither the input nor an earlier output of it is replaced
    // all the same; without it such a file (another photo, a file that is no JPEG) is refused
    // with Status::NotWritten and left as it was.
    bool force = false;
};

// Normalises the file `in` into the file `out`; `out` may name `in` (in
// place). The output goes to a temporary file beside `out`, renamed over it
// only once it is complete and only while `in` is still the file that was
// read: whatever fails, `out` is its old file or the new one, whole. A file
// replaced keeps its mode, owner, group and extended attributes; a new file
// takes the input's permissions; an output the process may not write is
// refused (Status::NotWritten); in place, a file normalised already is left
// as it is (`written` false). An edit saved to `in` during the call fails it
// with Status::Unreadable and is kept. A symbolic link at `out` stays a link:
// the file it names is replaced. `Result::output` stays empty: the output is
// the file; `bytesIn`, `bytesOut`, `dropped` and `messages` report it as the
// command's --json does. Safe to call on several threads at once for
// different files.
//
// The process is left as the call found it, except that SIGINT, SIGTERM and
// SIGHUP, where their action is the default one (ending the process), first
// remove the call's temporary file, and that a closed standard descriptor
// (0, 1, 2) is opened on /dev/null, so that no file the call writes takes
// its number while the program prints to it; SIGPIPE and SIGXFSZ raised by
// the call's own writes are spent (the write fails instead). Nothing is
// printed.
JPEGNORM_API Result normalizeFile(const std::filesystem::path& in, const std::filesystem::path& out,
                                  const Options& options = {}, const FileOptions& file = {});

// ---- A batch of files -----------------------------------------------------

// What `jpegnorm -i`, `-o DIR` and `--check` are asked: which files, where
// their outputs go, how many at once.
struct BatchOptions {
    enum class Mode {
        InPlace,          // `-i`: each file over itself
        OutputDirectory,  // `-o DIR`: under `outputDirectory`, mirroring walked directories
        Check,            // `--check`: nothing written; status 4 for a file that would change
    };
    Mode mode = Mode::InPlace;
    std::filesystem::path outputDirectory;  // with OutputDirectory (created when missing)
    bool recursive = false;                 // `-r`: walk directories
    // `--ext`: the endings taken from walked directories, lower case, with the dot.
    std::vector<std::string> extensions = {".jpg", ".jpeg", ".jpe"};
    unsigned jobs = 0;  // `-j`: files at once; 0: one per core
    bool failFast = false;
    bool sync = false;
    bool preserveTimes = false;
    Options options;  // what normalising keeps and drops, `verify`
};

// What became of one file, as `--json` reports it.
struct FileReport {
    std::filesystem::path input;
    std::filesystem::path output;  // empty with Check
    int status = 0;                // the command's: 0 to 6 (4: would change, with Check)
    // "written", "unchanged", "same-file" (in place, another name of a file
    // replaced or left alone: it names the output too), "would change",
    // "unreadable", "rejected", "not written", "picture would change", "not
    // verifiable".
    std::string result;
    std::vector<Message> messages;  // what the file's run said, in order
    std::vector<Dropped> dropped;
    std::size_t thumbnailBytes = 0;
    std::size_t bytesIn = 0;
    bool haveBytesOut = false;
    std::size_t bytesOut = 0;  // written, or with Check the normalised size
    Verification verification;
};

// How far a batch is, for a progress line.
struct BatchProgress {
    std::size_t done = 0;
    std::size_t total = 0;
    std::size_t bytesIn = 0;  // of the files done
    double seconds = 0;       // since the batch started
};

// Called on the thread that called `normalizeBatch`. Returning false stops
// the batch: the files under way are finished or cleaned up, and no other is
// started.
struct BatchCallbacks {
    std::function<bool(const FileReport&)> file;  // each file, in the order of the items
    // While the batch waits for the next file's outcome: at each file and at
    // least ten times a second.
    std::function<bool(const BatchProgress&)> progress;
};

// The totals of a batch, as the command's summary line counts them.
struct BatchResult {
    int status = 0;  // the command's exit status of the batch
    std::size_t files = 0;
    std::size_t written = 0;
    std::size_t unchanged = 0;
    std::size_t wouldChange = 0;
    std::size_t rejected = 0;
    std::size_t failed = 0;
    std::size_t notStarted = 0;  // after --fail-fast or a stop
    std::size_t bytesIn = 0;
    std::size_t bytesOut = 0;
    std::vector<Message> messages;  // why the batch did not start (status 1), if it did not
};

// The batch of `jpegnorm -i | -o DIR | --check PATH...` as a call: the same
// items (every name given or found; a directory with `recursive`), the same
// run of each file as `normalizeFile`'s, on `jobs` threads, the same refusals
// (an output that is an input of the batch, another input's output).
// Nothing is printed; each file's report goes to `callbacks.file`.
JPEGNORM_API BatchResult normalizeBatch(const std::vector<std::filesystem::path>& paths,
                                        const BatchOptions& options,
                                        const BatchCallbacks& callbacks = {});

}  // namespace jpegnorm
