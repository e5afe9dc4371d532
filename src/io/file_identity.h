#pragma once

#include <sys/stat.h>

namespace jpegnorm {

// Which file a path named, and the stamp of its contents: enough to tell,
// after a rename has moved it, whether it is still the file that was read.
// The change time is left out, since renaming a file sets it.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long modifiedSeconds = 0;
    long long modifiedNanoseconds = 0;

    static FileIdentity of(const struct stat& status) {
        return {static_cast<unsigned long long>(status.st_dev),
                static_cast<unsigned long long>(status.st_ino),
                static_cast<long long>(status.st_size),
                static_cast<long long>(status.st_mtim.tv_sec),
                static_cast<long long>(status.st_mtim.tv_nsec)};
    }

    bool operator==(const FileIdentity&) const = default;
};

}  // namespace jpegnorm
