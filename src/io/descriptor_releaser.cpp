#include "io/descriptor_releaser.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace jpegnorm {

namespace {

constexpr std::size_t kMostWaiting = 256;
// The releasing thread is woken for the first descriptor and again once this
// many wait, or after kLinger: waking it for every file costs each a futex
// wake and a context switch, as much as the rest of a rewrite in the page
// cache.
constexpr std::size_t kGather = 16;
constexpr auto kLinger = std::chrono::milliseconds(20);

std::size_t boundForProcess() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return kMostWaiting;
    }
    // A sixteenth of the soft limit, from 1 to 256: a limit of 1024 gives 64, a limit of 8 gives
    // 1.
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 16), 1,
                                   kMostWaiting);
}

}  // namespace

DescriptorReleaser::DescriptorReleaser(std::size_t bound) : bound_(std::max<std::size_t>(bound, 1)) {}

DescriptorReleaser::~DescriptorReleaser() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) {
        if (owner_ == ::getpid()) {
            thread_.join();
        } else {
            // Destroying a std::thread that is still joinable would terminate the process.
            thread_.detach();  // a forked child: the thread is not there
        }
    }
    for (int fd : queue_) {
        ::close(fd);
    }
}

void DescriptorReleaser::release(int fd) {
    if (fd < 0) {
        return;
    }
    if (closeOnCaller_.load(std::memory_order_relaxed)) {
        ::close(fd);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) {
            owner_ = ::getpid();
            thread_ = std::thread([this] { run(); });
        }
        if (owner_ == ::getpid() && !stopping_ && queue_.size() + closing_ < bound_) {
            queue_.push_back(fd);
            if (queue_.size() == 1 || queue_.size() == gather()) {
                work_.notify_one();
            }
            return;
        }
    }
    ::close(fd);
}

void DescriptorReleaser::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (owner_ != ::getpid()) {
        return;
    }
    ++draining_;
    work_.notify_one();
    closed_.wait(lock, [this] { return queue_.empty() && closing_ == 0; });
    --draining_;
}

std::size_t DescriptorReleaser::gather() const {
    return std::min(kGather, bound_);
}

std::size_t DescriptorReleaser::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size() + closing_;
}

void DescriptorReleaser::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // A few more, or a short while, so that one wake closes many.
        work_.wait_for(lock, kLinger,
                       [this] { return stopping_ || draining_ > 0 || queue_.size() >= gather(); });
        if (queue_.empty()) {
            return;
        }
        std::vector<int> batch;
        batch.swap(queue_);
        closing_ = batch.size();
        lock.unlock();
        for (int fd : batch) {
            ::close(fd);
        }
        lock.lock();
        closing_ = 0;
        closed_.notify_all();
    }
}

DescriptorReleaser& DescriptorReleaser::forReplacedFiles() {
    static DescriptorReleaser releaser(boundForProcess());
    return releaser;
}

}  // namespace jpegnorm
