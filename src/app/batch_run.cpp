#include "app/batch_run.h"

#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "app/batch_report.h"
#include "app/command.h"
#include "io/diagnostics.h"
#include "io/replacement_file.h"

namespace jpegnorm {

namespace {

constexpr auto kProgressWait = std::chrono::milliseconds(100);

// Failures that --fail-fast stops at; "would change" is an answer.
bool isFailure(int status) {
    return status != kExitOk && status != kExitWouldChange;
}

// The items are shared out one at a time, so that at most one input per
// worker is in memory, and their outcomes collected for the reporter, which
// takes them in the order of the items.
class Pool {
  public:
    Pool(const std::vector<BatchItem>& items, const CommandLine& command)
        : items_(items), command_(command), outcomes_(items.size()), order_(dispatchOrder()) {}

    int run(unsigned jobs, BatchReporter& reporter) {
        jobs_ = jobs;
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < jobs; ++i) {
            workers.emplace_back([this] { work(); });
        }
        int status = kExitOk;
        for (std::size_t next = 0; next < items_.size(); ++next) {
            std::optional<FileOutcome> outcome = awaitOutcome(next, reporter);
            if (!outcome) {
                break;  // --fail-fast: the items from here on were not started
            }
            status = std::max(status, outcome->status);
            if (!reporter.file(items_[next], *outcome)) {
                // Nobody reads the reports any more: the files under way are
                // finished or cleaned up, no other is started.
                stop_.store(true);
                status = std::max(status, kExitOutput);
                break;
            }
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        return status;
    }

  private:
    // Creating and renaming files in one directory takes that directory's
    // lock: workers that write into the same directory at once wait for each
    // other. The items are therefore handed out by turns from each output
    // directory, in their order within it. With --fail-fast they go in order,
    // so that the items not started are exactly the last ones.
    std::vector<std::size_t> dispatchOrder() const {
        std::vector<std::size_t> order;
        order.reserve(items_.size());
        if (command_.failFast || command_.writesNothing()) {
            for (std::size_t i = 0; i < items_.size(); ++i) {
                order.push_back(i);
            }
            return order;
        }
        std::map<std::string, std::size_t> groupOf;
        std::vector<std::vector<std::size_t>> groups;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const std::string directory =
                std::filesystem::path(items_[i].output).parent_path().native();
            const auto [at, added] = groupOf.emplace(directory, groups.size());
            if (added) {
                groups.emplace_back();
            }
            groups[at->second].push_back(i);
        }
        for (std::size_t turn = 0; order.size() < items_.size(); ++turn) {
            for (const std::vector<std::size_t>& group : groups) {
                if (turn < group.size()) {
                    order.push_back(group[turn]);
                }
            }
        }
        return order;
    }

    void work() {
        for (;;) {
            const std::size_t next = next_.fetch_add(1);
            if (next >= items_.size() || stop_.load() || cleanupSignalArrived()) {
                break;
            }
            const std::size_t index = order_[next];
            FileOutcome outcome = runItem(items_[index], command_);
            if (command_.failFast && isFailure(outcome.status)) {
                stop_.store(true);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            outcomes_[index] = std::move(outcome);
            ready_.notify_one();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++finished_;
        ready_.notify_one();
    }

    std::optional<FileOutcome> awaitOutcome(std::size_t index, BatchReporter& reporter) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (outcomes_[index]) {
                std::optional<FileOutcome> outcome = std::move(outcomes_[index]);
                outcomes_[index].reset();
                return outcome;
            }
            if (finished_ == jobs_) {
                return std::nullopt;
            }
            ready_.wait_for(lock, kProgressWait);
            lock.unlock();
            reporter.tick();
            lock.lock();
        }
    }

    const std::vector<BatchItem>& items_;
    const CommandLine& command_;
    std::vector<std::optional<FileOutcome>> outcomes_;
    std::vector<std::size_t> order_;  // the items in the order they are handed out
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable ready_;
    std::size_t finished_ = 0;  // workers that have stopped
    std::size_t jobs_ = 0;
};

}  // namespace

namespace {

// cp -u: an output whose modification time is not older than its input's
// is taken for the input's output already (-p gives it the very same time).
bool upToDate(const BatchItem& item) {
    if (!item.haveStatus || !item.outputExists || !S_ISREG(item.outputStatus.st_mode)) {
        return false;
    }
    const struct timespec& in = item.inputStatus.st_mtim;
    const struct timespec& out = item.outputStatus.st_mtim;
    return out.tv_sec > in.tv_sec || (out.tv_sec == in.tv_sec && out.tv_nsec >= in.tv_nsec);
}

// What --copy-rejected copies: an input that was read but could not be
// normalised, or not proved to keep its picture.
bool copiedWhenRejected(int status) {
    return status == kExitRejected || status == kExitPictureChanged || status == kExitNotVerifiable;
}

}  // namespace

std::unique_ptr<Sink> makeItemSink(const BatchItem& item, const CommandLine& command) {
    if (command.writesNothing()) {
        return makeComparisonSink();
    }
    // What the output keeps of the input besides its bytes, taken before the
    // input is read (which moves its access time).
    ReplacementOptions replacement;
    replacement.input = item.inputStatus;
    if (command.preserveTimes) {
        // The times as they are now, just before the read.
        replacement.haveInput = ::stat(item.input.c_str(), &replacement.input) == 0;
    } else {
        replacement.haveInput = item.haveStatus;
    }
    replacement.haveInput = replacement.haveInput && S_ISREG(replacement.input.st_mode);
    replacement.keepTimes = command.preserveTimes;
    replacement.durable = command.sync;
    replacement.makeParent = command.mode == CommandLine::Mode::OutputDir;
    if (command.backup) {
        replacement.backupSuffix = command.backupSuffix;
    }
    return makeFileSink(item.output, replacement);
}

FileOutcome runItem(const BatchItem& item, const CommandLine& command) {
    FileOutcome outcome;
    if (item.status != kExitOk) {
        outcome.lines.push_back({Severity::Error, item.reason + "\n", {}});
        outcome.status = item.status;
        return outcome;
    }
    if (item.notChecked) {
        outcome.notChecked = true;
        return outcome;
    }
    if (command.update && upToDate(item)) {
        outcome.skipped = true;
        outcome.bytesIn = static_cast<std::size_t>(item.inputStatus.st_size);
        return outcome;
    }
    RunInput input;
    input.path = item.input;
    input.loading = InputBuffer::Loading::Read;
    RunOptions options;
    options.options = command.options;
    outcome = runInput(input, *makeItemSink(item, command), options);
    if (command.mode == CommandLine::Mode::Check && outcome.ok() && outcome.changed) {
        outcome.status = kExitWouldChange;
    }
    if (command.mode == CommandLine::Mode::Find && outcome.ok()) {
        // Only what a kind looked for took out: the rest of the report is
        // the normal form's business.
        std::erase_if(outcome.dropped, [](const Dropped& d) { return !d.chosen; });
        outcome.found = !outcome.dropped.empty();
        if (outcome.found) {
            outcome.status = kExitWouldChange;
        }
    }
    if (command.copyRejected && copiedWhenRejected(outcome.status)) {
        // The same door as an output, so that the copy replaces its file as
        // safely and keeps the same mode.
        RunOptions copying;
        copying.copyAsIs = true;
        FileOutcome copy = runInput(input, *makeItemSink(item, command), copying);
        outcome.lines.insert(outcome.lines.end(), copy.lines.begin(), copy.lines.end());
        if (copy.ok()) {
            outcome.copied = true;
            outcome.haveBytesOut = copy.haveBytesOut;
            outcome.bytesOut = copy.bytesOut;
        } else {
            outcome.status = std::max(outcome.status, copy.status);
        }
    }
    return outcome;
}

namespace {

// The workers allocate and free an input's worth of memory per file. Kept in
// the heap's arenas rather than mapped and unmapped each time, it is reused
// without taking the process's address-space lock, which would serialise the
// workers; what stays held is at most each worker's largest file.
void keepFreedMemoryForReuse() {
    constexpr int kLargeBlock = 256 << 20;
    mallopt(M_MMAP_THRESHOLD, kLargeBlock);
    mallopt(M_TRIM_THRESHOLD, kLargeBlock);
}

// The cores this process may run on (fewer than the machine's under an
// affinity mask or a container's CPU set).
unsigned availableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int runBatch(const CommandLine& command) {
    keepFreedMemoryForReuse();
    std::vector<BatchItem> items;
    if (!collectBatch(command, items)) {
        return kExitUsage;
    }
    unsigned jobs = command.jobs != 0 ? command.jobs : availableCores();
    jobs = std::max(1u, std::min<unsigned>(
                            jobs, static_cast<unsigned>(std::max<std::size_t>(items.size(), 1))));
    BatchReporter reporter(command, items.size());
    Pool pool(items, command);
    const int status = pool.run(jobs, reporter);
    reporter.finish();
    return status;
}

}  // namespace jpegnorm
