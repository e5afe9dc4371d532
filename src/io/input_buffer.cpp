#include "io/input_buffer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "io/whole_read.h"

namespace jpegnorm {

// The file behind a mapped input: kept open, with what it was when it was
// mapped, so that a run can tell whether it changed since.
struct MappedFile {
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    MappedFile(int fd, const struct stat& status, void* bytes, std::size_t length, int slot)
        : fd(fd), status(status), bytes(bytes), length(length), slot(slot) {}
    ~MappedFile();

    int fd;
    struct stat status;
    void* bytes;
    std::size_t length;
    int slot;  // in guards, or -1
};

namespace {

// Anything beyond 1 TiB is not a JPEG this tool can hold in memory.
constexpr long long kMaxInputSize = 1LL << 40;

// Mapped inputs whose reads the SIGBUS handler turns into reads of zeros. A
// mapping dies of SIGBUS where another process truncated the file under it;
// the handler puts zero pages in the place of what the file lost and marks
// the input, and the run fails as a short read once it checks
// `stillAsLoaded`, by its ordinary paths (temporary files removed, old
// output untouched). Slots are claimed and read with atomics only, so the
// handler stays async-signal-safe and any thread may load.
struct Guard {
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> faulted{false};
    std::atomic<bool> used{false};
};
constexpr int kGuardCount = 16;
Guard guards[kGuardCount];
struct sigaction previousBusAction;
std::uintptr_t pageSize = 4096;

extern "C" void onBusError(int signalNumber, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Guard& guard : guards) {
        const std::uintptr_t start = guard.start.load(std::memory_order_acquire);
        const std::uintptr_t end = guard.end.load(std::memory_order_acquire);
        if (start == 0 || address < start || address >= end) {
            continue;
        }
        const std::uintptr_t page = address & ~(pageSize - 1);
        void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            guard.faulted.store(true, std::memory_order_release);
            return;  // the read is made again, of zeros
        }
    }
    // Not a read of a guarded input: whatever handled SIGBUS before.
    if ((previousBusAction.sa_flags & SA_SIGINFO) != 0 &&
        previousBusAction.sa_sigaction != nullptr) {
        previousBusAction.sa_sigaction(signalNumber, info, context);
        return;
    }
    ::sigaction(SIGBUS, &previousBusAction, nullptr);  // the fault repeats under it
}

void installBusGuard() {
    static std::once_flag once;
    std::call_once(once, [] {
        const long size = ::sysconf(_SC_PAGESIZE);
        if (size > 0) {
            pageSize = static_cast<std::uintptr_t>(size);
        }
        struct sigaction action = {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previousBusAction);
    });
}

// A free slot for the mapping at `bytes`, or -1 when all are taken.
int claimGuard(void* bytes, std::size_t length) {
    installBusGuard();
    const auto start = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t end = start + ((length + pageSize - 1) & ~(pageSize - 1));
    for (int i = 0; i < kGuardCount; ++i) {
        bool expected = false;
        if (guards[i].used.compare_exchange_strong(expected, true)) {
            guards[i].faulted.store(false);
            guards[i].end.store(end, std::memory_order_release);
            guards[i].start.store(start, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void releaseGuard(int slot) {
    guards[slot].start.store(0, std::memory_order_release);
    guards[slot].end.store(0, std::memory_order_release);
    guards[slot].used.store(false, std::memory_order_release);
}

bool faulted(const MappedFile& file) {
    return file.slot >= 0 && guards[file.slot].faulted.load(std::memory_order_acquire);
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Maps a non-empty regular file whole. Its pages already sit in the page
// cache; reading them into fresh memory would cost a page fault and a copy
// per 4 KiB, as much again as the rest of the run on a large file. The
// mapping is guarded (see Guard); when no guard is free it is not made. Null
// when the file is of another kind or cannot be mapped; the caller then
// reads it.
std::shared_ptr<const MappedFile> mapWhole(std::FILE* file) {
    struct stat status;
    const int fd = ::fileno(file);
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0 ||
        status.st_size >= kMaxInputSize) {
        return nullptr;
    }
    const std::size_t length = static_cast<std::size_t>(status.st_size);
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    // One call sets up every page instead of one fault per few pages.
    flags |= MAP_POPULATE;
#endif
    void* mapped = ::mmap(nullptr, length, PROT_READ, flags, fd, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const int slot = claimGuard(mapped, length);
    const int kept = slot >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (kept < 0) {
        if (slot >= 0) {
            releaseGuard(slot);
        }
        ::munmap(mapped, length);
        return nullptr;
    }
    return std::make_shared<const MappedFile>(kept, status, mapped, length, slot);
}

// Reads the file whole into a new block.
// A pipe or terminal has no size to find: it is read to its end in chunks.
Fault readStream(std::FILE* file, std::shared_ptr<const std::uint8_t>& block, std::size_t& size) {
    constexpr std::size_t kChunk = 1 << 16;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    // A pipe may deliver more than memory holds: running out is a failed
    // load like any other, not the end of the process.
    try {
        for (;;) {
            if (bytes->size() >= static_cast<std::size_t>(kMaxInputSize)) {
                return Fault(kCannotLoad, std::strerror(EFBIG)).withCode(kCannotAllocate);
            }
            const std::size_t before = bytes->size();
            bytes->resize(before + kChunk);
            const std::size_t got = std::fread(bytes->data() + before, 1, kChunk, file);
            bytes->resize(before + got);
            if (got < kChunk) {
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        bytes.reset();
        return Fault(kCannotLoad, std::strerror(ENOMEM)).withCode(kCannotAllocate);
    }
    if (std::ferror(file)) {
        const int error = errno;
        return Fault(kCannotLoad, std::strerror(error)).withCode(kShortRead);
    }
    size = bytes->size();
    block = std::shared_ptr<const std::uint8_t>(bytes, bytes->data());
    return Fault::none();
}

Fault readWhole(std::FILE* file, const struct stat& status,
                std::shared_ptr<const std::uint8_t>& block, std::size_t& size) {
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISSOCK(status.st_mode)) {
        return readStream(file, block, size);
    }
    // A size that cannot be found counts as a block that cannot be allocated.
    // A regular file's size is its status, and it is read by its descriptor
    // (see `readUpTo`): stdio would seek twice and fstat twice to find it.
    const bool regular = S_ISREG(status.st_mode);
    long long measured = regular ? static_cast<long long>(status.st_size) : -1;
    if (!regular && std::fseek(file, 0, SEEK_END) == 0) {
        measured = static_cast<long long>(ftello(file));
    }
    std::unique_ptr<std::uint8_t[]> bytes;
    if (measured >= 0 && measured < kMaxInputSize &&
        (regular || std::fseek(file, 0, SEEK_SET) == 0)) {
        bytes.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(measured) + 1]);
    }
    if (!bytes) {
        return Fault(kCannotLoad, std::strerror(measured >= kMaxInputSize ? EFBIG : ENOMEM))
            .withCode(kCannotAllocate);
    }
    const std::size_t want = static_cast<std::size_t>(measured);
    errno = 0;
    if (regular) {
        // One byte more than the size, in the block's spare byte, tells a
        // file that grew since it was measured.
        const long long got = readUpTo(::fileno(file), bytes.get(), want + 1);
        if (got != static_cast<long long>(want)) {
            const int error = got < 0 ? errno : 0;
            return Fault(kCannotLoad,
                         error != 0 ? std::strerror(error) : "the file changed while it was read")
                .withCode(kShortRead);
        }
        size = want;
        block = std::shared_ptr<const std::uint8_t>(bytes.release(),
                                                    std::default_delete<std::uint8_t[]>());
        return Fault::none();
    }
    const std::size_t got = want == 0 ? 0 : std::fread(bytes.get(), 1, want, file);
    // One byte more than the size tells a file that grew since it was measured.
    std::uint8_t extra;
    if (got != want || std::fread(&extra, 1, 1, file) != 0) {
        const int error = std::ferror(file) ? errno : 0;
        return Fault(kCannotLoad,
                     error != 0 ? std::strerror(error) : "the file changed while it was read")
            .withCode(kShortRead);
    }
    size = want;
    block =
        std::shared_ptr<const std::uint8_t>(bytes.release(), std::default_delete<std::uint8_t[]>());
    return Fault::none();
}

bool sameStatus(const struct stat& now, const struct stat& then) {
    return now.st_dev == then.st_dev && now.st_ino == then.st_ino && now.st_size == then.st_size &&
           sameTime(now.st_mtim, then.st_mtim) && sameTime(now.st_ctim, then.st_ctim);
}

}  // namespace

MappedFile::~MappedFile() {
    if (slot >= 0) {
        releaseGuard(slot);
    }
    ::munmap(bytes, length);
    ::close(fd);
}

Fault InputBuffer::loadFile(const char* path, Loading loading) {
    std::FILE* file = std::fopen(path, "rb");
    struct stat status;
    int openError = errno;
    if (file != nullptr && ::fstat(::fileno(file), &status) != 0) {
        openError = errno;
        std::fclose(file);
        file = nullptr;
    } else if (file != nullptr && S_ISDIR(status.st_mode)) {
        openError = EISDIR;
        std::fclose(file);
        file = nullptr;
    }
    if (file == nullptr) {
        return Fault(kCannotLoad, std::strerror(openError)).withCode(kCannotOpen);
    }
    std::size_t size = 0;
    std::shared_ptr<const std::uint8_t> block;
    std::shared_ptr<const MappedFile> mapped = loading == Loading::Map ? mapWhole(file) : nullptr;
    Fault read = Fault::none();
    if (mapped) {
        size = mapped->length;
        block = std::shared_ptr<const std::uint8_t>(
            mapped, static_cast<const std::uint8_t*>(mapped->bytes));
    } else {
        read = readWhole(file, status, block, size);
    }
    std::fclose(file);
    if (read.failed()) {
        return read;
    }
    block_ = std::move(block);
    mapped_ = std::move(mapped);
    buffer_ = block_.get();
    size_ = size;
    haveStatus_ = S_ISREG(status.st_mode);
    if (haveStatus_) {
        path_ = path;
        loaded_ = {FileIdentity::of(status), static_cast<long long>(status.st_ctim.tv_sec),
                   static_cast<long long>(status.st_ctim.tv_nsec)};
    }
    return Fault::none();
}

Fault InputBuffer::changedSinceLoad() const {
    bool same = true;
    if (mapped_) {
        struct stat now;
        same = !faulted(*mapped_) && ::fstat(mapped_->fd, &now) == 0 &&
               sameStatus(now, mapped_->status);
    }
    // The path may name another file by now (one renamed over it): replacing
    // it with an output made of the old one would lose that edit.
    if (same && haveStatus_) {
        struct stat now;
        same = ::stat(path_.c_str(), &now) == 0 &&
               FileIdentity::of(now) == loaded_.file &&
               static_cast<long long>(now.st_ctim.tv_sec) == loaded_.changedSeconds &&
               static_cast<long long>(now.st_ctim.tv_nsec) == loaded_.changedNanoseconds;
    }
    if (!same) {
        return Fault(kInputChanged, "the input changed while it was read").withCode(kShortRead);
    }
    return Fault::none();
}

bool InputBuffer::loadedFile(FileIdentity& identity) const {
    if (!haveStatus_) {
        return false;
    }
    identity = loaded_.file;
    return true;
}

void InputBuffer::assign(const std::uint8_t* bytes, std::size_t size) {
    block_.reset();
    mapped_.reset();
    buffer_ = bytes;
    size_ = size;
    haveStatus_ = false;
    path_.clear();
}

void InputBuffer::lend(const std::uint8_t* bytes, std::size_t size) {
    assign(bytes, size);
    // A block that owns nothing: the caller keeps the bytes alive.
    block_ = std::shared_ptr<const std::uint8_t>(bytes, [](const std::uint8_t*) {});
}

InputBuffer::InputBuffer(InputBuffer&& other) noexcept
    : buffer_(other.buffer_),
      size_(other.size_),
      block_(std::move(other.block_)),
      mapped_(std::move(other.mapped_)),
      path_(std::move(other.path_)),
      haveStatus_(other.haveStatus_),
      loaded_(other.loaded_) {
    other.haveStatus_ = false;
    other.buffer_ = nullptr;
    other.size_ = 0;
}

}  // namespace jpegnorm
