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
#include "io/descriptor_releaser.h"
#include "io/diagnostics.h"
#include "io/replacement_file.h"

namespace jpegnorm {

namespace {

constexpr auto kProgressWait = std::chrono::milliseconds(100);

// Failures that --fail-fast stops at; "would change" is an answer.
bool isFailure(int status) {
    return status != kExitOk && status != kExitWouldChange;
}

FileOutcome runOtherName(const BatchItem& item, const BatchItem& first,
                         const FileOutcome& firstOutcome, const CommandLine& command);

// The items are shared out one at a time, so that at most one input per
// worker is in memory, and their outcomes collected for the reporter, which
// takes them in the order of the items.
// What an item's run left, for the items of other names of the same file.
struct Settled {
    bool done = false;
    FileOutcome outcome;  // status, leftAlone, haveFile and file only
};

class Pool {
  public:
    Pool(const std::vector<BatchItem>& items, const CommandLine& command)
        : items_(items),
          command_(command),
          outcomes_(items.size()),
          settled_(items.size()),
          order_(dispatchOrder()) {}

    int run(unsigned jobs, const BatchListener& listener) {
        jobs_ = jobs;
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < jobs; ++i) {
            workers.emplace_back([this] { work(); });
        }
        int status = kExitOk;
        for (std::size_t next = 0; next < items_.size(); ++next) {
            std::optional<FileOutcome> outcome = awaitOutcome(next, listener);
            if (!outcome) {
                break;  // --fail-fast or a stop: the items from here on were not started
            }
            status = std::max(status, outcome->status);
            if (listener.file && !listener.file(items_[next], *outcome)) {
                // Nobody takes the reports any more: the files under way are
                // finished or cleaned up, no other is started.
                stopAll();
                status = std::max(status, kExitOutput);
                break;
            }
        }
        if (stopped_.load()) {
            status = std::max(status, kExitOutput);
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        return status;
    }

  private:
    void stopAll() {
        stop_.store(true);
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.notify_all();
    }

    // Creating files in one directory takes that directory's lock: workers
    // that make new outputs in the same directory at once wait for each
    // other. New outputs (-o) are therefore handed out by turns from each
    // output directory, in their order within it. In place the items go in
    // their order, a directory after another: there each file's old blocks
    // are freed as it is replaced, and workers spread over every directory
    // at once were measured to spend twice the kernel time of workers that
    // share one (ext4: inode allocation and freeing in one block group). With
    // --fail-fast they go in order, so that the items not started are exactly
    // the last ones. Another name of a file waits for the item of its first
    // name, which is handed out before it: in order that holds by itself, by
    // turns such items go last.
    std::vector<std::size_t> dispatchOrder() const {
        std::vector<std::size_t> order;
        order.reserve(items_.size());
        if (command_.failFast || command_.writesNothing() ||
            command_.mode == CommandLine::Mode::InPlace) {
            for (std::size_t i = 0; i < items_.size(); ++i) {
                order.push_back(i);
            }
            return order;
        }
        std::map<std::string, std::size_t> groupOf;
        std::vector<std::vector<std::size_t>> groups;
        std::vector<std::size_t> otherNames;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].firstName >= 0) {
                otherNames.push_back(i);
                continue;
            }
            const std::string directory =
                std::filesystem::path(items_[i].output).parent_path().native();
            const auto [at, added] = groupOf.emplace(directory, groups.size());
            if (added) {
                groups.emplace_back();
            }
            groups[at->second].push_back(i);
        }
        const std::size_t firsts = items_.size() - otherNames.size();
        for (std::size_t turn = 0; order.size() < firsts; ++turn) {
            for (const std::vector<std::size_t>& group : groups) {
                if (turn < group.size()) {
                    order.push_back(group[turn]);
                }
            }
        }
        order.insert(order.end(), otherNames.begin(), otherNames.end());
        return order;
    }

    void work() {
        for (;;) {
            const std::size_t next = next_.fetch_add(1);
            if (next >= items_.size() || stop_.load() || cleanupSignalArrived()) {
                break;
            }
            const std::size_t index = order_[next];
            const BatchItem& item = items_[index];
            FileOutcome outcome;
            if (item.firstName >= 0) {
                std::optional<FileOutcome> first =
                    awaitSettled(static_cast<std::size_t>(item.firstName));
                if (!first) {
                    break;  // stopped before the first name ran: not started either
                }
                outcome = runOtherName(item, items_[static_cast<std::size_t>(item.firstName)],
                                       *first, command_);
            } else {
                outcome = runItem(item, command_);
            }
            if (command_.failFast && isFailure(outcome.status)) {
                stop_.store(true);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            Settled& settled = settled_[index];
            settled.done = true;
            settled.outcome.status = outcome.status;
            settled.outcome.leftAlone = outcome.leftAlone;
            settled.outcome.haveFile = outcome.haveFile;
            settled.outcome.file = outcome.file;
            settled.outcome.bytesOut = outcome.bytesOut;
            outcomes_[index] = std::move(outcome);
            // Woken only for what they wait for: the reporter for the item
            // it reports next, a worker for a first name. A wake per file
            // costs the finishing worker a futex call and the reporter a
            // switch, for an outcome it would not take yet.
            if (index == reporting_ || settledWaiters_ > 0) {
                ready_.notify_all();
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++finished_;
        ready_.notify_all();
    }

    std::optional<FileOutcome> awaitSettled(std::size_t index) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!settled_[index].done) {
            if (stop_.load() || cleanupSignalArrived()) {
                return std::nullopt;
            }
            ++settledWaiters_;
            ready_.wait_for(lock, kProgressWait);
            --settledWaiters_;
        }
        return settled_[index].outcome;
    }

    std::optional<FileOutcome> awaitOutcome(std::size_t index, const BatchListener& listener) {
        std::unique_lock<std::mutex> lock(mutex_);
        reporting_ = index;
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
            if (listener.tick && !listener.tick() && !stop_.load()) {
                stopped_.store(true);
                stopAll();
            }
            lock.lock();
        }
    }

    const std::vector<BatchItem>& items_;
    const CommandLine& command_;
    std::vector<std::optional<FileOutcome>> outcomes_;
    std::vector<Settled> settled_;
    std::vector<std::size_t> order_;  // the items in the order they are handed out
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> stopped_{false};  // by the listener's tick
    std::mutex mutex_;
    std::condition_variable ready_;
    std::size_t finished_ = 0;  // workers that have stopped
    std::size_t reporting_ = 0;       // the item the reporter waits for, or takes next
    std::size_t settledWaiters_ = 0;  // workers waiting for a first name's item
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

// Another name of a file whose first name an earlier item ran in place.
// When that item replaced the file and this name still names the file as it
// was read, the name is made a name of the output too (a hard link stays a
// hard link, and no second copy is made); a symbolic link names the output
// already. Whatever else happened (the first run failed, this name was
// changed meanwhile), this name is run as an item of its own.
FileOutcome runOtherName(const BatchItem& item, const BatchItem& first,
                         const FileOutcome& firstOutcome, const CommandLine& command) {
    struct stat now;
    if (!firstOutcome.ok() || ::stat(item.input.c_str(), &now) != 0) {
        return runItem(item, command);
    }
    FileOutcome outcome;
    outcome.bytesIn = static_cast<std::size_t>(item.inputStatus.st_size);
    outcome.haveBytesOut = true;
    outcome.bytesOut = static_cast<std::size_t>(now.st_size);
    outcome.sameFile = true;
    const FileIdentity named = FileIdentity::of(now);
    const FileIdentity read = FileIdentity::of(item.inputStatus);
    if (firstOutcome.leftAlone) {
        if (named != read) {
            return runItem(item, command);
        }
        outcome.leftAlone = true;
        return outcome;
    }
    if (firstOutcome.haveFile && named.device == firstOutcome.file.device &&
        named.inode == firstOutcome.file.inode) {
        return outcome;  // a symbolic link to the first name, or linked already
    }
    if (!firstOutcome.haveFile || named != read) {
        return runItem(item, command);
    }
    ReplacementFile link(item.input);
    link.setDurable(command.sync);
    link.setExpectedTarget(read);
    if (link.createLinkTo(first.output, firstOutcome.file)) {
        // The first name names another file by now (ESTALE), or the names
        // cannot share the file (EXDEV across mounts, EPERM under
        // protected_hardlinks): this name gets an output of its own.
        return runItem(item, command);
    }
    if (const Fault fault = link.commit()) {
        if (isTargetChanged(fault)) {
            return runItem(item, command);
        }
        outcome.status = exitStatus(fault.status());
        outcome.haveBytesOut = false;
        outcome.lines.push_back(
            {Severity::Error,
             fault.about("cannot write output '" + item.input + "'").message() + "\n",
             {}});
        return outcome;
    }
    outcome.bytesOut = static_cast<std::size_t>(firstOutcome.bytesOut);
    return outcome;
}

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

// A replaced file is freed when its last descriptor closes, which on a file
// system mounted with `discard` trims its blocks there and then. With few
// jobs a releasing thread does that beside the workers, on a core they leave
// idle; once the jobs take half the cores or more it only adds a thread
// that every worker waits to hand over to and that falls behind, and each
// worker frees its own replaced files faster (measured at 1, 4, 8 and 15 jobs
// on 15 cores: the thread gains 44 % and 11 % at 1 and 4 jobs, loses 9 % and
// 14 % at 8 and 15). A performance choice only: either way every file is
// freed, and the releasing thread is the default again after the batch.
void freeReplacedFilesWhereCheapest(unsigned jobs) {
    DescriptorReleaser::forReplacedFiles().setCloseOnCaller(2 * jobs >= availableCores());
}

}  // namespace

unsigned batchJobs(const CommandLine& command, std::size_t items) {
    const unsigned jobs = command.jobs != 0 ? command.jobs : availableCores();
    return std::max(
        1u, std::min<unsigned>(jobs, static_cast<unsigned>(std::max<std::size_t>(items, 1))));
}

int runItems(const std::vector<BatchItem>& items, const CommandLine& command, unsigned jobs,
             const BatchListener& listener) {
    keepFreedMemoryForReuse();
    freeReplacedFilesWhereCheapest(jobs);
    Pool pool(items, command);
    const int status = pool.run(jobs, listener);
    DescriptorReleaser::forReplacedFiles().setCloseOnCaller(false);
    return status;
}

int runBatch(const CommandLine& command) {
    std::vector<BatchItem> items;
    if (!collectBatch(command, items)) {
        return kExitUsage;
    }
    BatchReporter reporter(command, items.size());
    BatchListener listener;
    listener.file = [&](const BatchItem& item, const FileOutcome& outcome) {
        return reporter.file(item, outcome);
    };
    listener.tick = [&] {
        reporter.tick();
        return true;
    };
    const int status = runItems(items, command, batchJobs(command, items.size()), listener);
    reporter.finish();
    return status;
}

}  // namespace jpegnorm
