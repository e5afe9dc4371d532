#include "io/owner_and_attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "io/diagnostics.h"

namespace jpegnorm {

namespace {

// Names of the extended attributes of `path`, each ending in a zero byte;
// empty when it has none or the file system has none.
std::vector<char> attributeNames(const std::string& path) {
    std::vector<char> names;
    for (;;) {
        const ssize_t needed = ::listxattr(path.c_str(), nullptr, 0);
        if (needed <= 0) {
            return {};
        }
        names.resize(static_cast<std::size_t>(needed));
        const ssize_t got = ::listxattr(path.c_str(), names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) {
            return {};  // the list grew between the two calls: ask again
        }
    }
}

bool attributeValue(const std::string& path, const char* name, std::vector<char>& value) {
    for (;;) {
        const ssize_t needed = ::getxattr(path.c_str(), name, nullptr, 0);
        if (needed < 0) {
            return false;
        }
        value.resize(static_cast<std::size_t>(needed));
        const ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
}

// True when the open file has the attribute with exactly this value already
// (a security label the new file inherited), so that nothing needs setting.
bool hasAttribute(int fd, const char* name, const std::vector<char>& value) {
    std::vector<char> present(value.size() + 1);
    const ssize_t got = ::fgetxattr(fd, name, present.data(), present.size());
    return got == static_cast<ssize_t>(value.size()) &&
           std::equal(value.begin(), value.end(), present.begin());
}

void copyAttributes(const std::string& source, int fd) {
    const std::vector<char> names = attributeNames(source);
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        if (!attributeValue(source, name, value)) {
            continue;  // removed meanwhile, or not readable by us: nothing to keep
        }
        if (hasAttribute(fd, name, value)) {
            continue;
        }
        if (::fsetxattr(fd, name, value.data(), value.size(), 0) != 0) {
            warn("cannot keep extended attribute %s: %s", printable(name).c_str(),
                 std::strerror(errno));
        }
    }
}

}  // namespace

void copyOwnerAndAttributes(const std::string& source, int fd, unsigned mode) {
    struct stat from;
    struct stat to;
    if (::stat(source.c_str(), &from) != 0 || ::fstat(fd, &to) != 0) {
        warn("cannot keep owner and group: %s", std::strerror(errno));
        return;
    }
    copyOwnerAndAttributes(source, from, fd, to, mode);
}

void copyOwnerAndAttributes(const std::string& source, const struct stat& from, int fd,
                            const struct stat& to, unsigned mode) {
    if (from.st_uid != to.st_uid || from.st_gid != to.st_gid) {
        if (::fchown(fd, from.st_uid, from.st_gid) != 0) {
            const int error = errno;
            // Without the right to give a file away, a user may still give it
            // one of their groups.
            if (from.st_gid != to.st_gid) {
                (void)::fchown(fd, static_cast<uid_t>(-1), from.st_gid);
            }
            warn("cannot keep owner %u and group %u: %s", static_cast<unsigned>(from.st_uid),
                 static_cast<unsigned>(from.st_gid), std::strerror(error));
        }
        (void)::fchmod(fd, static_cast<mode_t>(mode));
    }
    copyAttributes(source, fd);
}

}  // namespace jpegnorm
