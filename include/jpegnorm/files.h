#pragma once

// jpegnorm on files: one input path into one output path, replaced whole,
// the way the command `jpegnorm <in file> <out file>` does it. These calls
// need a POSIX file system; the byte calls of <jpegnorm/jpegnorm.h> build and
// run without them.

#include <filesystem>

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
// remove the call's temporary file; SIGPIPE and SIGXFSZ raised by the call's
// own writes are spent (the write fails instead). Nothing is printed.
JPEGNORM_API Result normalizeFile(const std::filesystem::path& in, const std::filesystem::path& out,
                                  const Options& options = {}, const FileOptions& file = {});

}  // namespace jpegnorm
