#include "app/batch_inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "app/batch_report.h"
#include "app/command.h"
#include "io/diagnostics.h"

namespace jpegnorm {

namespace fs = std::filesystem;

namespace {

bool hasExtension(const std::string& name, const std::vector<std::string>& extensions) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(extensions.begin(), extensions.end(), [&](const std::string& extension) {
        return lower.size() >= extension.size() &&
               lower.compare(lower.size() - extension.size(), extension.size(), extension) == 0;
    });
}

// Reads the whole list; NUL- or newline-separated; empty entries skipped. A
// newline-separated list that holds a NUL byte is refused.
bool readList(const std::string& from, bool nulSeparated, std::vector<std::string>& paths) {
    const bool standardInput = from == "-";
    std::FILE* file = standardInput ? stdin : std::fopen(from.c_str(), "rb");
    if (file == nullptr) {
        report(Severity::Error, "jpegnorm: cannot read '%s': %s\n", printable(from).c_str(),
               std::strerror(errno));
        return false;
    }
    const char separator = nulSeparated ? '\0' : '\n';
    std::string current;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        // No path holds a NUL byte: a list with one is NUL-separated, and read
        // by lines it would make one name of many paths.
        if (!nulSeparated && std::memchr(chunk, '\0', got) != nullptr) {
            if (!standardInput) {
                std::fclose(file);
            }
            const char* quote = standardInput ? "" : "'";
            const std::string name = standardInput ? "standard input" : printable(from);
            report(Severity::Error,
                   "jpegnorm: %s%s%s holds NUL bytes: a list from find -print0 needs -0 (--null)\n",
                   quote, name.c_str(), quote);
            return false;
        }
        for (std::size_t i = 0; i < got; ++i) {
            if (chunk[i] == separator) {
                if (!current.empty()) {
                    paths.push_back(std::move(current));
                }
                current.clear();
            } else {
                current += chunk[i];
            }
        }
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    if (!standardInput) {
        std::fclose(file);
    }
    if (failed) {
        report(Severity::Error, "jpegnorm: cannot read '%s': %s\n", printable(from).c_str(),
               std::strerror(error));
        return false;
    }
    if (!current.empty()) {
        paths.push_back(std::move(current));
    }
    return true;
}

class Collector {
  public:
    Collector(const CommandLine& command, std::vector<BatchItem>& items)
        : command_(command), items_(items) {
        if (!command.outputDir.empty()) {
            std::error_code error;
            outputDir_ = fs::weakly_canonical(command.outputDir, error);
        }
    }

    // A path from the command line or the list.
    void addPath(const std::string& path) {
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (fs::is_directory(status)) {
            if (!command_.recursive) {
                refuse(path, kExitUsage, "is a directory (use --recursive to walk it)");
                return;
            }
            walk(path, "");
            return;
        }
        addFile(path, fs::path(path).filename().string());
    }

  private:
    // `relative` is the file's path below the walked directory (or its name),
    // which its output keeps under the output directory.
    void addFile(const std::string& input, const std::string& relative) {
        struct stat status;
        const bool exists = ::stat(input.c_str(), &status) == 0;
        // Every name is an item (a hard link, a symbolic link to a file);
        // only the same path twice is one. Into a directory names are
        // compared; elsewhere only names of a file met before need to be.
        if (command_.mode == CommandLine::Mode::OutputDir &&
            !namesTaken_.insert(fs::path(input).lexically_normal()).second) {
            return;
        }
        BatchItem item;
        if (exists) {
            inputs_.emplace(std::make_pair(status.st_dev, status.st_ino), input);
            // In place, a file is replaced once, under its first name; its
            // other names are made names of the output.
            auto [first, added] = firstNames_.try_emplace({status.st_dev, status.st_ino});
            if (!added && command_.mode != CommandLine::Mode::OutputDir) {
                const fs::path name = fs::path(input).lexically_normal();
                for (const std::size_t earlier : first->second) {
                    if (fs::path(items_[earlier].input).lexically_normal() == name) {
                        return;
                    }
                }
            }
            if (!added && command_.mode == CommandLine::Mode::InPlace) {
                item.firstName = static_cast<std::ptrdiff_t>(first->second.front());
            }
            first->second.push_back(items_.size());
        }
        item.input = input;
        item.haveStatus = exists;
        if (exists) {
            item.inputStatus = status;
        }
        if (command_.mode == CommandLine::Mode::InPlace) {
            item.output = input;
        } else if (command_.mode == CommandLine::Mode::OutputDir) {
            item.output = (fs::path(command_.outputDir) / relative).string();
            const std::string key = fs::absolute(item.output).lexically_normal().string();
            struct stat& target = item.outputStatus;
            item.outputExists = ::stat(item.output.c_str(), &target) == 0;
            if (exists && item.outputExists && target.st_dev == status.st_dev &&
                target.st_ino == status.st_ino) {
                item.status = kExitOutput;
                item.reason = "output '" + printablePath(item.output) + "' is the input itself";
            } else if (auto [at, added] = outputs_.emplace(key, input); !added) {
                item.status = kExitOutput;
                item.reason = "output '" + printablePath(item.output) + "' is the output of '" +
                              printablePath(at->second) + "' already";
            }
        }
        items_.push_back(std::move(item));
    }

  public:
    // Once every input is known: no output may replace a file that is an
    // input of the run (`-o photos photos/x.jpg import/x.jpg` would replace
    // the first with the second), so such an item is refused before any
    // file is written.
    void protectInputs() {
        if (command_.mode != CommandLine::Mode::OutputDir) {
            return;
        }
        for (BatchItem& item : items_) {
            if (item.status != kExitOk || !item.outputExists) {
                continue;
            }
            const auto input = inputs_.find({item.outputStatus.st_dev, item.outputStatus.st_ino});
            if (input != inputs_.end()) {
                item.status = kExitOutput;
                item.reason = "output '" + printablePath(item.output) + "' is the input '" +
                              printablePath(input->second) + "' of this run: it was not replaced";
            }
        }
    }

  private:
    void refuse(const std::string& input, int status, const std::string& reason) {
        BatchItem item;
        item.input = input;
        item.status = status;
        item.reason = reason;
        items_.push_back(std::move(item));
    }

    bool isOutputDirectory(const fs::path& directory) const {
        std::error_code error;
        return !outputDir_.empty() && fs::exists(outputDir_, error) &&
               fs::equivalent(directory, outputDir_, error);
    }

    // Entries in name order, depth first, so that a batch lists the same
    // files in the same order on every run. The directories still to read
    // wait on a stack of their own, not on the call stack, so that no depth
    // of tree can exhaust it.
    struct Pending {
        fs::path directory;
        fs::path relative;  // below the walked directory
    };

    void walk(const fs::path& top, const fs::path& topRelative) {
        std::vector<Pending> pending{{top, topRelative}};
        while (!pending.empty()) {
            const Pending next = std::move(pending.back());
            pending.pop_back();
            std::vector<Pending> below = readDirectory(next.directory, next.relative);
            // Pushed last first, so that the first is read next.
            pending.insert(pending.end(), std::make_move_iterator(below.rbegin()),
                           std::make_move_iterator(below.rend()));
        }
    }

    // Takes the files of one directory; returns its subdirectories, in order.
    std::vector<Pending> readDirectory(const fs::path& directory, const fs::path& relative) {
        if (isOutputDirectory(directory)) {
            return {};
        }
        std::error_code error;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(directory, error), end; !error && it != end;
             it.increment(error)) {
            entries.push_back(*it);
        }
        if (error) {
            refuse(directory.string(), kExitUsage, "cannot read directory: " + error.message());
            return {};
        }
        std::sort(entries.begin(), entries.end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) {
                      return a.path().filename() < b.path().filename();
                  });
        std::vector<Pending> below;
        for (const fs::directory_entry& entry : entries) {
            const fs::path name = entry.path().filename();
            std::error_code kind;
            if (entry.is_directory(kind) && !entry.is_symlink(kind)) {
                below.push_back({entry.path(), relative / name});
            } else if (!hasExtension(name.string(), command_.extensions)) {
                // A search that passed over a file unsaid would call a
                // folder clean that was not looked at.
                if (command_.mode == CommandLine::Mode::Find && entry.is_regular_file(kind)) {
                    BatchItem item;
                    item.input = entry.path().string();
                    item.notChecked = true;
                    items_.push_back(std::move(item));
                }
                continue;
            } else if (entry.is_regular_file(kind)) {
                addFile(entry.path().string(), (relative / name).string());
            } else if (entry.is_symlink(kind) && !entry.is_directory(kind)) {
                // A link to no file (dangling, or to a device) has a name the
                // batch was asked for: say why it gets no output.
                refuse(entry.path().string(), kExitUsage,
                       "cannot open input: a symbolic link to no regular file");
            }
        }
        return below;
    }

    const CommandLine& command_;
    std::vector<BatchItem>& items_;
    fs::path outputDir_;
    // The items of each file, its first name first.
    std::map<std::pair<dev_t, ino_t>, std::vector<std::size_t>> firstNames_;
    std::set<fs::path> namesTaken_;                          // the names taken, into a directory
    std::map<std::pair<dev_t, ino_t>, std::string> inputs_;  // every input file, by identity
    std::map<std::string, std::string> outputs_;             // output -> the input it came from
};

}  // namespace

bool collectBatch(const CommandLine& command, std::vector<BatchItem>& items) {
    std::vector<std::string> listed;
    if (!command.filesFrom.empty() && !readList(command.filesFrom, command.nulSeparated, listed)) {
        return false;
    }
    Collector collector(command, items);
    for (const std::string& path : command.paths) {
        collector.addPath(path);
    }
    for (const std::string& path : listed) {
        collector.addPath(path);
    }
    collector.protectInputs();
    return true;
}

}  // namespace jpegnorm
