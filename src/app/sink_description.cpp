// The sink of a description: tree.xml and the side files of a tree, made
// whole in a staging directory inside the output directory and only then
// put in place, each file replaced as any output is (`ReplacementFile`),
// tree.xml last, so that a failure at any point leaves the old description as
// it was: the directory holds the old description or the new one, never a
// mix. A lock on the directory keeps two descriptions into
// it from mixing: the second waits for the first.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/sink.h"
#include "io/backup_file.h"
#include "io/diagnostics.h"
#include "io/durable_rename.h"
#include "io/file_identity.h"
#include "io/input_buffer.h"
#include "io/replacement_file.h"
#include "io/signal_cleanup.h"
#include "xml/xml.h"

namespace jpegnorm {

namespace {

constexpr const char* kDocumentName = "tree.xml";

// mkdir -p: the directory and any missing parents.
Fault makeDirectory(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (!error && !std::filesystem::is_directory(path, error)) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        return Fault(Status::NotWritten,
                     "cannot create directory '" + path + "': " + error.message());
    }
    return Fault::none();
}

Fault writeFault(const std::string& path, int error) {
    return Fault(Status::NotWritten, "cannot write '" + path + "': " +
                                         (error != 0 ? std::strerror(error) : "incomplete write"));
}

// Hidden directories inside <out dir>, on its file system, so that moving a
// file from one into place is a rename.
constexpr const char* kStagingPattern = "/.jpegnorm-describe.XXXXXX";
constexpr const char* kBackupPattern = "/.jpegnorm-describe-old.XXXXXX";

// A new hidden directory inside `outDir`, or the failure to make it, named as
// that of the description's document; `live`, when given, has a cleanup
// signal remove it.
Expected<std::string> makeHiddenDirectory(const std::string& outDir, const char* pattern,
                                          LiveTemporary* live) {
    std::string name = outDir + pattern;
    TemporaryCreation creation;
    if (!creation.allowed()) {
        return writeFault(outDir + "/" + kDocumentName, EINTR);
    }
    if (::mkdtemp(name.data()) == nullptr) {
        return writeFault(outDir + "/" + kDocumentName, errno);
    }
    if (live != nullptr) {
        live->set(name, TemporaryKind::Directory);
    }
    return name;
}

void removeHiddenDirectory(const std::string& dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// A message about a file in the staging directory names the file it stands
// for in <out dir>.
void reportRelocated(std::vector<Diagnostic> lines, const std::string& staging,
                     const std::string& outDir) {
    const std::string from = "'" + staging + "/";
    const std::string to = "'" + outDir + "/";
    for (Diagnostic& line : lines) {
        const std::size_t at = line.text.find(from);
        if (at != std::string::npos) {
            line.text.replace(at, from.size(), to);
        }
        report(line.severity, "%s", line.text.c_str());
    }
}

// Writes tree.xml and the side files into `staging`.
Fault stageDescription(Node& root, const std::string& staging, const std::string& outDir) {
    const std::string document = staging + "/" + kDocumentName;
    std::FILE* file = std::fopen(document.c_str(), "wb");
    if (file == nullptr) {
        return writeFault(outDir + "/" + kDocumentName, errno);
    }
    bool described;
    std::vector<Diagnostic> lines;
    {
        DiagnosticsCapture capture;
        described = writeXml(root, file, staging);
        lines = capture.take();
    }
    reportRelocated(std::move(lines), staging, outDir);
    if (!described) {
        std::fclose(file);
        return Fault::reported(Status::NotWritten);  // the side file has been named already
    }
    errno = 0;
    const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) {
        return writeFault(outDir + "/" + kDocumentName, flushed ? errno : flushError);
    }
    return Fault::none();
}

// The staged names, side files first and tree.xml last, so that tree.xml
// names only files that are in place already; the failure to read the
// staging directory whole is named as that of the document in `outDir`.
Expected<std::vector<std::string>> stagedNames(const std::string& staging,
                                               const std::string& outDir) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(staging, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name != kDocumentName) {
            names.push_back(name);
        }
    }
    if (error) {
        return writeFault(outDir + "/" + kDocumentName, error.value());
    }
    std::sort(names.begin(), names.end());
    names.emplace_back(kDocumentName);
    return names;
}

struct Installed {
    std::string target;
    std::string kept;  // where the old entry of that name waits; empty: there was none
};

// Replaces one file of the description by its staged file, as any output is
// replaced (`ReplacementFile`): the new file is a second name of the staged
// one beside the target, renamed over it, so that a reader of the directory
// finds the old file or the new one, never none. The old file is kept in
// `backup` first (a second link to it) for `rollBack`; any other entry of
// that name (a symbolic link) is an entry of the directory like the files,
// moved there as it is.
Fault installOne(const std::string& name, const std::string& staging, const std::string& backup,
                 const std::string& outDir, std::vector<Installed>& installed) {
    const std::string target = outDir + "/" + name;
    const std::string staged = staging + "/" + name;
    struct stat existing;
    const bool exists = ::lstat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        return writeFault(target, EISDIR);
    }
    struct stat made;
    if (::lstat(staged.c_str(), &made) != 0) {
        return writeFault(target, errno);
    }
    Installed step{target, exists ? backup + "/" + name : std::string()};
    const bool linked = exists && S_ISREG(existing.st_mode);
    FileIdentity kept;
    if (linked) {
        const Expected<FileIdentity> backupMade = keepBackup(target, step.kept, nullptr, false);
        if (!backupMade.ok()) {
            return writeFault(target, backupMade.fault().systemError());
        }
        kept = *backupMade;
    } else if (exists && ::rename(target.c_str(), step.kept.c_str()) != 0) {
        return writeFault(target, errno);
    }
    ReplacementFile file(target);
    Fault fault = file.createLinkTo(staged, FileIdentity::of(made));
    if (!fault.failed()) {
        fault = file.commit();
    }
    if (fault) {
        if (linked) {
            dropBackup(step.kept, kept);
        } else if (exists) {
            ::rename(step.kept.c_str(), target.c_str());
        }
        return writeFault(target, fault.systemError());
    }
    installed.push_back(std::move(step));
    return Fault::none();
}

// Puts back what `installOne` replaced, newest first.
void rollBack(const std::vector<Installed>& installed) {
    for (auto it = installed.rbegin(); it != installed.rend(); ++it) {
        if (it->kept.empty()) {
            ::unlink(it->target.c_str());
        } else {
            (void)renameReleasing(it->kept, it->target);
        }
    }
}

// Moves the whole staged description into place, or nothing: a failure puts
// back every old file. No cleanup signal interrupts it on this thread, and
// none removes the backup, which holds the only links to the old files
// until the move is done.
// A side file's name: an underscore and a number per level, then ".dat".
bool isSideFileName(const std::string& name) {
    constexpr std::string_view kSuffix = ".dat";
    if (name.size() <= kSuffix.size() + 1 || name.front() != '_' ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return false;
    }
    return std::all_of(name.begin(), name.end() - static_cast<std::ptrdiff_t>(kSuffix.size()),
                       [](char c) { return c == '_' || (c >= '0' && c <= '9'); });
}

// Once the new description stands whole: the side files of an older one that
// it does not name go, so that the directory holds one description only.
void removeStaleSideFiles(const std::string& outDir, const std::vector<std::string>& names) {
    std::error_code error;
    std::vector<std::string> stale;
    for (std::filesystem::directory_iterator it(outDir, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (isSideFileName(name) && std::find(names.begin(), names.end(), name) == names.end()) {
            stale.push_back(it->path().string());
        }
    }
    for (const std::string& path : stale) {
        ::unlink(path.c_str());
    }
}

Fault installDescription(const std::string& staging, const std::string& outDir) {
    CleanupSignalsHeld held;
    const Expected<std::string> backup = makeHiddenDirectory(outDir, kBackupPattern, nullptr);
    if (!backup.ok()) {
        return backup.fault();
    }
    const Expected<std::vector<std::string>> names = stagedNames(staging, outDir);
    if (!names.ok()) {
        removeHiddenDirectory(*backup);
        return names.fault();
    }
    std::vector<Installed> installed;
    Fault fault = Fault::none();
    for (const std::string& name : *names) {
        fault = installOne(name, staging, *backup, outDir, installed);
        if (fault) {
            rollBack(installed);
            break;
        }
    }
    removeHiddenDirectory(*backup);
    if (!fault.failed()) {
        removeStaleSideFiles(outDir, *names);
    }
    return fault;
}

// Holds an exclusive lock on a directory while alive (flock on the
// directory itself, so that it covers every process that describes into it
// through any of its names).
class DirectoryLock {
  public:
    DirectoryLock() = default;
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // Waits for the lock.
    Fault take(const std::string& directory) {
        fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int result = fd_ < 0 ? -1 : 0;
        while (fd_ >= 0 && (result = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (result != 0) {
            return Fault::ofSystemError(Status::NotWritten, errno)
                .about("cannot lock directory '" + directory + "'");
        }
        return Fault::none();
    }

  private:
    int fd_ = -1;
};

class DescriptionSink : public Sink {
  public:
    explicit DescriptionSink(std::string directory) : directory_(std::move(directory)) {}
    ~DescriptionSink() override { abandon(); }

    Fault write(Node& root, const InputBuffer&) override {
        if (Fault fault = makeDirectory(directory_)) {
            return fault;
        }
        if (Fault fault = lock_.take(directory_)) {
            return fault;
        }
        Expected<std::string> staging =
            makeHiddenDirectory(directory_, kStagingPattern, &liveStaging_);
        if (!staging.ok()) {
            return staging.fault();
        }
        staging_ = std::move(*staging);
        return stageDescription(root, staging_, directory_);
    }

    Fault commit() override {
        Fault fault = installDescription(staging_, directory_);
        abandon();
        return fault;
    }

    void abandon() override {
        if (!staging_.empty()) {
            removeHiddenDirectory(staging_);
            staging_.clear();
        }
        liveStaging_.clear();
    }

  private:
    std::string directory_;
    DirectoryLock lock_;
    std::string staging_;
    LiveTemporary liveStaging_;
};

}  // namespace

std::unique_ptr<Sink> makeDescriptionSink(const std::string& directory) {
    return std::make_unique<DescriptionSink>(directory);
}

}  // namespace jpegnorm
