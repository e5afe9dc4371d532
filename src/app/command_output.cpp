#include "app/command_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/command.h"
#include "app/pipeline.h"
#include "io/diagnostics.h"
#include "io/input_buffer.h"
#include "io/replacement_file.h"

namespace jpegnorm {

namespace {

constexpr const char* kStandardStream = "-";

// One line naming the output; the reason when the system gave one.
int failOutput(const std::string& path, int error) {
    if (error != 0) {
        report(Severity::Error, "cannot write output '%s': %s\n", path.c_str(),
               std::strerror(error));
    } else {
        report(Severity::Error, "cannot write output '%s'\n", path.c_str());
    }
    return kExitOutput;
}

bool sourceChanged(const OutputRequest& request) {
    return request.source != nullptr && !request.source->stillAsLoaded();
}

int writeStandardOutput(Node& root, const OutputRequest& request) {
    std::fflush(stdout);
    const int fd = ::dup(STDOUT_FILENO);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        return failOutput("-", error);
    }
    errno = 0;
    if (!writeTree(root, file)) {
        const int error = errno;
        return sourceChanged(request) ? kExitUsage : failOutput("-", error);
    }
    return sourceChanged(request) ? kExitUsage : kExitOk;
}

// The output is a new file: giving it the input's owner and group needs the
// right to, which a user has only for the group of a file of its own; where it
// is refused the file stays the caller's, as any new file.
void keepOwner(const std::string& temporary, const struct stat& input) {
    if (!temporary.empty() && ::chown(temporary.c_str(), input.st_uid, input.st_gid) != 0) {
        if (::chown(temporary.c_str(), static_cast<uid_t>(-1), input.st_gid) != 0) {
            // Neither is allowed: the new file keeps the caller's owner.
        }
    }
}

void keepTimes(const std::string& path, const struct stat& input) {
    const struct timespec times[2] = {input.st_atim, input.st_mtim};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        warn("cannot keep the times of the input on '%s': %s", path.c_str(), std::strerror(errno));
    }
}

}  // namespace

int writeOutputFile(Node& root, const std::string& path, const OutputRequest& request) {
    if (path == kStandardStream) {
        return writeStandardOutput(root, request);
    }
    ReplacementFile output(path);
    if (!output.create()) {
        return failOutput(path, errno);
    }
    if (request.keepAttributesOf != nullptr) {
        output.keepOwnerAndAttributesOf(request.keepAttributesOf);
    } else if (request.keepOwner && request.input != nullptr) {
        keepOwner(output.temporaryPath(), *request.input);
    }
    errno = 0;
    if (!writeTree(root, output.release())) {
        const int error = errno;
        output.discard();
        return sourceChanged(request) ? kExitUsage : failOutput(path, error);
    }
    if (sourceChanged(request)) {
        output.discard();
        return kExitUsage;
    }
    if (!output.commit()) {
        return failOutput(path, errno);
    }
    if (request.keepTimes && request.input != nullptr) {
        keepTimes(path, *request.input);
    }
    return kExitOk;
}

}  // namespace jpegnorm
