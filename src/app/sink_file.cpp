// The sinks of a path: a file replaced whole, and a descriptor written
// through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "app/pipeline.h"
#include "app/sink.h"
#include "io/descriptor_names.h"
#include "io/diagnostics.h"
#include "io/file_identity.h"
#include "io/input_buffer.h"
#include "io/output_stream.h"
#include "io/replacement_file.h"
#include "jpeg/entropy_coded_data.h"
#include "tree/node.h"

namespace jpegnorm {

namespace {

constexpr const char* kStandardStream = "-";

// "cannot write output '<path>': <reason>", without the reason when the
// step gave none (the tree's own failure has been reported before it).
Fault outputFault(const std::string& path, const Fault& cause) {
    return cause.about("cannot write output '" + path + "'");
}

Fault outputFault(const std::string& path, int error) {
    return outputFault(path, Fault::ofSystemError(Status::NotWritten, error));
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file the process may not write is one its owner means to keep: it is
// not replaced, though the directory would allow the rename, just as
// opening it for writing (cp, jhead) would fail.
bool writeProtected(const std::string& path) {
    return ::access(path.c_str(), W_OK) != 0;
}

// An existing output holds an earlier output of `input` when its scans are
// the input's, as normalising leaves them, or those of the output `root`
// makes now, as an option that transforms the picture (a lossless turn)
// makes them. A file that cannot be read is no proof of anything.
bool holdsOutputOf(const std::string& path, const InputBuffer& input, Node& root) {
    const DiagnosticsCapture quiet;  // a failed read says nothing: the refusal says why
    InputBuffer existing;
    if (existing.loadFile(path.c_str(), InputBuffer::Loading::Map)) {
        return false;
    }
    const auto bytes = [](const InputBuffer& buffer) {
        return std::span<const std::uint8_t>(buffer.data(), buffer.size());
    };
    if (sameEntropyCodedData(bytes(existing), bytes(input))) {
        return true;
    }
    OutputStream made;
    made.openMemory(input.size());
    if (writeTree(root, made)) {
        return false;
    }
    const std::vector<std::uint8_t> output = made.takeMemory();
    return sameEntropyCodedData(bytes(existing), output);
}

// Consecutive outputs mostly share their directory: each thread remembers the
// last one it made.
Fault makeParentDirectory(const std::string& output) {
    thread_local std::string made;
    const std::filesystem::path parent = std::filesystem::path(output).parent_path();
    if (parent.empty() || parent.native() == made) {
        return Fault::none();
    }
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) {
        return Fault(Status::NotWritten,
                     "cannot create directory '" + parent.string() + "': " + error.message());
    }
    made = parent.native();
    return Fault::none();
}

class ReplacementSink : public Sink {
  public:
    // `existing`: the file at the path, null when there is none.
    ReplacementSink(std::string path, const ReplacementOptions& options,
                    const struct stat* existing, bool link)
        : path_(std::move(path)), options_(options), exists_(existing != nullptr), link_(link) {
        if (existing != nullptr) {
            existing_ = *existing;
        }
    }

    Fault prepare() override {
        if (!exists_) {
            return Fault::none();  // made new
        }
        const struct stat& existing = existing_;
        if (S_ISDIR(existing.st_mode)) {
            return outputFault(path_, EISDIR);
        }
        replacing_ = true;
        inPlace_ = options_.haveInput && sameFile(existing, options_.input);
        if (!inPlace_ && writeProtected(path_)) {
            return Fault(Status::NotWritten,
                         "output '" + path_ + "' is write-protected; it was not replaced");
        }
        return Fault::none();
    }

    Fault write(Node& root, const InputBuffer& input) override {
        const std::size_t inputSize = input.size();
        if (options_.makeParent) {
            if (Fault missing = makeParentDirectory(path_)) {
                return missing;
            }
        }
        // The two-path form never replaces another photo: a file standing
        // at the output is replaced only when it is an earlier output of
        // this input, and only while it is still that file.
        const bool guarded = replacing_ && !inPlace_ && options_.keepOthers;
        if (guarded && existing_.st_size > 0 && !holdsOutputOf(path_, input, root)) {
            return Fault(Status::NotWritten, "output '" + path_ +
                                                 "' is not an output of this input; it was not "
                                                 "replaced (-f, --force replaces it)");
        }
        // In place, an output equal to the input is found out in memory
        // first: such a file is left as it is without a temporary file ever
        // made. The comparison keeps no bytes and, once a byte differs,
        // compares no more; it is skipped where normalising left something
        // out (the comparison on the way then still catches an equal output).
        bool compare = true;
        if (inPlace_ && !changeExpected_) {
            OutputStream comparing;
            comparing.openComparing(input.data(), inputSize);
            if (!writeTree(root, comparing).failed()) {
                if (comparing.comparison() == OutputStream::Comparison::Same) {
                    made_.haveSize = made_.knowSame = made_.same = made_.leftAlone = true;
                    made_.size = static_cast<std::size_t>(comparing.size());
                    return Fault::none();
                }
                compare = comparing.comparison() == OutputStream::Comparison::Unknown;
            }
        }
        file_ = std::make_unique<ReplacementFile>(path_);
        file_->setDurable(options_.durable);
        if (options_.haveInput) {
            file_->setNewFileMode(options_.input.st_mode & 0777);
        }
        file_->setKnownTarget(exists_ ? &existing_ : nullptr, link_);
        if (replacing_) {
            file_->setBackupSuffix(options_.backupSuffix);
        }
        FileIdentity read;
        if (inPlace_ && input.loadedFile(read)) {
            file_->setExpectedTarget(read);
        } else if (guarded) {
            file_->setExpectedTarget(FileIdentity::of(existing_));
        }
        if (Fault fault = file_->create()) {
            return outputFault(path_, fault);
        }
        if (replacing_) {
            file_->keepOwnerAndAttributesOf(path_);
        }
        OutputStream stream;
        if (!stream.adoptDescriptor(file_->releaseDescriptor())) {
            return outputFault(path_, errno);
        }
        if (compare) {
            stream.compareWith(input.data(), inputSize);
        }
        if (Fault fault = writeTree(root, stream)) {
            return outputFault(path_, fault);
        }
        made_.haveSize = true;
        made_.size = static_cast<std::size_t>(stream.size());
        made_.knowSame = !compare || stream.comparison() != OutputStream::Comparison::Unknown;
        made_.same = compare && stream.comparison() == OutputStream::Comparison::Same;
        // The input rewritten in place with its own bytes, found out only on
        // the way (the comparison in memory came back over bytes it had let
        // go): the file stays as it is, with its inode, times and
        // attributes; the copy goes.
        if (inPlace_ && made_.same) {
            made_.leftAlone = true;
            file_->discard();
        } else if (inPlace_) {
            // For the other names of the file (a batch in place).
            made_.haveFile = file_->identity(made_.file);
        }
        return Fault::none();
    }

    Fault commit() override {
        if (made_.leftAlone) {
            return Fault::none();
        }
        if (!file_) {
            return Fault(Status::NotWritten, "cannot write output '" + path_ + "'");
        }
        if (Fault fault = file_->commit()) {
            if (isTargetChanged(fault)) {
                return fault;
            }
            if (file_->backupExists()) {
                return Fault(Status::NotWritten,
                             "backup '" + file_->backupPath() + "' exists already: '" + path_ +
                                 "' was not replaced (remove the backup, or give "
                                 "--backup=SUFFIX another suffix)");
            }
            return outputFault(path_, fault);
        }
        if (options_.keepTimes && options_.haveInput) {
            const struct timespec times[2] = {options_.input.st_atim, options_.input.st_mtim};
            if (::utimensat(AT_FDCWD, path_.c_str(), times, 0) != 0) {
                warn("cannot keep the times of the input on '%s': %s", path_.c_str(),
                     std::strerror(errno));
            }
        }
        return Fault::none();
    }

    void abandon() override {
        if (file_) {
            file_->discard();
        }
    }

    void expectChange() override { changeExpected_ = true; }
    bool holdsUntilCommit() const override { return true; }
    std::string writtenPath() const override {
        return file_ && !made_.leftAlone ? file_->temporaryPath() : std::string();
    }

  private:
    std::string path_;
    ReplacementOptions options_;
    bool exists_;
    bool link_;  // the path is a symbolic link; `existing_` is what it names
    struct stat existing_ {};
    bool replacing_ = false;  // a file stands at the path
    bool inPlace_ = false;    // and it is the input
    bool changeExpected_ = false;
    std::unique_ptr<ReplacementFile> file_;
};

class DescriptorSink : public Sink {
  public:
    // `fd` -1: `name` is a path of something other than a regular file (a
    // device, a pipe), opened for writing when the output is written.
    DescriptorSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

    Fault write(Node& root, const InputBuffer&) override {
        std::fflush(stdout);
        // A copy of the caller's descriptor shares its position and flags
        // (an O_APPEND redirection keeps appending); closing it leaves the
        // caller's open.
        const int copy = fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0)
                                  : ::open(name_.c_str(), O_WRONLY | O_CLOEXEC);
        std::FILE* file = copy >= 0 ? ::fdopen(copy, "wb") : nullptr;
        if (file == nullptr) {
            const int error = errno;
            if (copy >= 0) {
                ::close(copy);
            }
            return outputFault(name_, error);
        }
        OutputStream stream;
        stream.adopt(file);
        const std::int64_t start = stream.tell();
        if (Fault fault = writeTree(root, stream)) {
            return outputFault(name_, fault);
        }
        made_.haveSize = true;
        made_.size = static_cast<std::size_t>(stream.size() - start);
        return Fault::none();
    }

  private:
    int fd_;
    std::string name_;
};

}  // namespace

std::unique_ptr<Sink> makeDescriptorSink(int fd, const std::string& name) {
    return std::make_unique<DescriptorSink>(fd, name);
}

std::unique_ptr<Sink> makeFileSink(const std::string& path, const ReplacementOptions& options) {
    if (path == kStandardStream) {
        return makeDescriptorSink(STDOUT_FILENO, path);
    }
    if (const int fd = descriptorNamedBy(path); fd >= 0) {
        return makeDescriptorSink(fd, path);
    }
    // lstat first: a path that is no link (nearly every one) is looked at once.
    struct stat existing;
    bool exists = ::lstat(path.c_str(), &existing) == 0;
    const bool link = exists && S_ISLNK(existing.st_mode);
    if (link) {
        exists = ::stat(path.c_str(), &existing) == 0;
    }
    if (exists && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode)) {
        return makeDescriptorSink(-1, path);
    }
    return std::make_unique<ReplacementSink>(path, options, exists ? &existing : nullptr, link);
}

}  // namespace jpegnorm
