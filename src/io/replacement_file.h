#pragma once

#include <cstdio>
#include <string>

namespace jpegnorm {

// A file that replaces `path` only once it is complete: the bytes go to a
// temporary file in the same directory, which `commit` renames over `path`.
// Until then, and whenever anything fails, whatever stood at `path` stays as
// it was; a temporary file that was not committed is removed. A symbolic link
// to a regular file stays a link: the file it names is replaced. A path that
// names something other than a regular file (a device such as /dev/stdout, a
// pipe) cannot be replaced and is written directly.
class ReplacementFile {
  public:
    explicit ReplacementFile(std::string path) : path_(std::move(path)) {}
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    // Creates the temporary file. Returns false, with errno set, on failure.
    bool create();
    // The open temporary file. Its owner must close it before `commit`.
    std::FILE* release();
    // Renames the closed temporary file over the path. Returns false, with
    // errno set, on failure; the temporary file is then removed.
    bool commit();
    // Removes the temporary file, if any.
    void discard();

    const std::string& path() const { return path_; }
    const std::string& temporaryPath() const { return temporary_; }

  private:
    std::string path_;
    std::string target_;  // the file the rename replaces
    std::string temporary_;
    bool direct_ = false;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

}  // namespace jpegnorm
