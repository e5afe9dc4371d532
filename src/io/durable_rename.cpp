#include "io/durable_rename.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "io/descriptor_releaser.h"

namespace jpegnorm {

namespace {

// A descriptor of the file standing at `target`, which keeps it from being
// freed by the rename over it; -1 when there is none.
int holdReplaced(const std::string& target) {
    return ::open(target.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
}

std::string directoryOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

int syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// One rename waiting in a group; it lives on the stack of the thread that
// asked for it until `done`.
struct PendingRename {
    const std::string& temporary;
    const std::string& target;
    int error = 0;
    bool renamed = false;
    bool done = false;
    int fd = -1;  // the temporary file, while its data are synced
};

// The group's work, in the order that makes one wait for the disk cover all:
// every write-back started, then each file synced (most already written),
// renamed, and each directory synced once.
void commitGroup(const std::vector<PendingRename*>& group) {
    for (PendingRename* p : group) {
        p->fd = ::open(p->temporary.c_str(), O_RDONLY | O_CLOEXEC);
        if (p->fd < 0) {
            p->error = errno;
            continue;
        }
        ::sync_file_range(p->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    for (PendingRename* p : group) {
        if (p->fd < 0) {
            continue;
        }
        if (::fdatasync(p->fd) != 0) {
            p->error = errno;
        }
        ::close(p->fd);
        p->fd = -1;
    }
    std::vector<std::string> directories;
    for (PendingRename* p : group) {
        if (p->error != 0) {
            continue;
        }
        p->error = renameReleasing(p->temporary, p->target);
        p->renamed = p->error == 0;
        const std::string directory = directoryOf(p->target);
        if (p->renamed &&
            std::find(directories.begin(), directories.end(), directory) == directories.end()) {
            directories.push_back(directory);
        }
    }
    for (const std::string& directory : directories) {
        const int error = syncDirectory(directory);
        for (PendingRename* p : group) {
            if (p->renamed && p->error == 0 && directoryOf(p->target) == directory) {
                p->error = error;
            }
        }
    }
}

class RenameGroups {
  public:
    void commit(PendingRename& mine) {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_.push_back(&mine);
        while (!mine.done) {
            if (leading_) {
                finished_.wait(lock);
                continue;
            }
            leading_ = true;
            std::vector<PendingRename*> group;
            group.swap(waiting_);
            lock.unlock();
            commitGroup(group);
            lock.lock();
            for (PendingRename* p : group) {
                p->done = true;
            }
            leading_ = false;
            finished_.notify_all();
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<PendingRename*> waiting_;
    bool leading_ = false;
};

}  // namespace

int renameReleasing(const std::string& temporary, const std::string& target) {
    const int replaced = holdReplaced(target);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (replaced >= 0) {
            ::close(replaced);
        }
        return error;
    }
    DescriptorReleaser::forReplacedFiles().release(replaced);
    return 0;
}

int renameDurably(const std::string& temporary, const std::string& target, bool& renamed) {
    static RenameGroups groups;
    PendingRename mine{temporary, target};
    groups.commit(mine);
    renamed = mine.renamed;
    return mine.error;
}

}  // namespace jpegnorm
