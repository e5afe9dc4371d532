#include "io/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace jpegnorm {

namespace {

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mode a newly created file would get, or the mode of the file being
// replaced, so that replacing a file keeps its permissions.
mode_t modeFor(const std::string& path) {
    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        return existing.st_mode & 07777;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

ReplacementFile::~ReplacementFile() {
    if (!committed_) {
        discard();
    }
}

bool ReplacementFile::create() {
    struct stat existing;
    const bool exists = ::stat(path_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        direct_ = true;
        file_ = std::fopen(path_.c_str(), "wb");
        return file_ != nullptr;
    }
    target_ = path_;
    struct stat link;
    if (exists && ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* resolved = ::realpath(path_.c_str(), nullptr)) {
            target_ = resolved;
            std::free(resolved);
        }
    }
    std::string pattern = directoryOf(target_) + "/." + baseNameOf(target_) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return false;
    }
    temporary_ = name.data();
    if (::fchmod(fd, modeFor(target_)) != 0 || (file_ = ::fdopen(fd, "w+b")) == nullptr) {
        const int saved = errno;
        ::close(fd);
        discard();
        errno = saved;
        return false;
    }
    return true;
}

std::FILE* ReplacementFile::release() {
    std::FILE* file = file_;
    file_ = nullptr;
    return file;
}

bool ReplacementFile::commit() {
    if (direct_ && file_ == nullptr) {
        committed_ = true;
        return true;
    }
    if (temporary_.empty() || file_ != nullptr) {
        errno = EINVAL;
        return false;
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int saved = errno;
        discard();
        errno = saved;
        return false;
    }
    committed_ = true;
    temporary_.clear();
    return true;
}

void ReplacementFile::discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace jpegnorm
