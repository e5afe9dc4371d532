#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace jpegnorm {

// Closes descriptors on a thread of its own. A file renamed over is freed
// only when nothing holds it open any more, and freeing can take long: a file
// system mounted with `discard` trims the freed blocks in the thread that
// drops the last reference. A replacement therefore holds the old file open
// across its rename and hands the descriptor here, so that the worker that
// renamed moves on at once. At most `bound` descriptors wait at a time; one
// handed over beyond that is closed at once by the caller, so the process
// never runs out of descriptors. Any thread may hand descriptors over.
class DescriptorReleaser {
  public:
    explicit DescriptorReleaser(std::size_t bound);
    // Closes whatever still waits.
    ~DescriptorReleaser();
    DescriptorReleaser(const DescriptorReleaser&) = delete;
    DescriptorReleaser& operator=(const DescriptorReleaser&) = delete;

    // Takes `fd` over: it is closed on the releasing thread, or at once
    // when `bound` descriptors are waiting already (or in a child process
    // forked after the thread started, which has no such thread).
    void release(int fd);
    // Returns once every descriptor handed over so far is closed.
    void drain();
    // Makes `release` close each descriptor at once on the calling thread
    // (true) or hand it to the releasing thread (false, the default): a
    // caller that keeps every core busy frees its files faster itself.
    void setCloseOnCaller(bool onCaller) { closeOnCaller_.store(onCaller); }
    bool closesOnCaller() const { return closeOnCaller_.load(std::memory_order_relaxed); }
    // Descriptors handed over and not yet closed.
    std::size_t waiting() const;
    std::size_t bound() const { return bound_; }

    // The process's releaser of replaced files: its bound is a sixteenth of
    // the descriptors the process may open, at most 256.
    static DescriptorReleaser& forReplacedFiles();

  private:
    void run();
    // How many descriptors wait before the releasing thread is woken again.
    std::size_t gather() const;

    const std::size_t bound_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable closed_;
    std::vector<int> queue_;
    std::size_t closing_ = 0;  // taken from the queue, not yet closed
    bool stopping_ = false;
    int draining_ = 0;  // callers of `drain` waiting
    std::thread thread_;
    pid_t owner_ = 0;  // the process that started the thread
    std::atomic<bool> closeOnCaller_{false};
};

}  // namespace jpegnorm
