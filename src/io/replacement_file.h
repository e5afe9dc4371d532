#pragma once

#include <cstdio>
#include <string>

// A file that replaces `path` only once it is complete: the bytes go to a
// temporary file in the same directory, which `commit` renames over `path`.
// Until then, and whenever anything fails, whatever stood at `path` stays as
// it was; a temporary file that was not committed is removed.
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
    std::string temporary_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};
