// The library's file call: the command's one-file run, its outcome handed
// back instead of printed. Kept apart from the byte calls (library.cpp), which
// build without a file system.
#include <string>

#include "app/file_run.h"
#include "app/library_run.h"
#include "io/signal_cleanup.h"
#include "io/standard_descriptors.h"
#include "jpegnorm/files.h"

namespace jpegnorm {

namespace {

// To the command, "-" is a standard stream; to the library, a file's name.
std::string fileName(const std::filesystem::path& path) {
    return path.native() == "-" ? "./-" : path.native();
}

}  // namespace

Result normalizeFile(const std::filesystem::path& in, const std::filesystem::path& out,
                     const Options& options, const FileOptions& file) {
    openClosedStandardDescriptors();
    installSignalCleanupKeepingHandlers();
    const WriteSignalsHeld held;
    FileRunSettings settings;
    settings.options = options;
    settings.preserveTimes = file.preserveTimes;
    settings.sync = file.sync;
    settings.force = file.force;
    RunOutcome outcome = runFile(fileName(in), fileName(out), settings);
    Result result;
    result.status = runStatus(outcome.status);
    result.messages = toMessages(std::move(outcome.lines));
    result.dropped = std::move(outcome.dropped);
    result.thumbnailBytes = outcome.thumbnailBytes;
    result.verification = std::move(outcome.verification);
    result.bytesIn = outcome.bytesIn;
    result.bytesOut = outcome.ok() && outcome.haveBytesOut ? outcome.bytesOut : 0;
    result.written = outcome.ok() && !outcome.leftAlone;
    return result;
}

}  // namespace jpegnorm
