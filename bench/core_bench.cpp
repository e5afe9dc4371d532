// Throughput of the in-memory core, step by step and whole, on the generated
// inputs (a 24-megapixel camera-like file, files with MakerNotes of 8, 32 and
// 60 KB) and on every
// file of the corpus taken as one batch. Each case reports bytes of input per
// second. Every input is loaded once, as the tool loads it (a mapped file),
// and rewound before each use, so only the command case touches the file
// system.
//
// Inputs come from the folder named by JPEGNORM_BENCH_INPUTS (default: the
// one the build generates) and the corpus from JPEGNORM_CORPUS_DIR.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/pipeline.h"
#include "app/run.h"
#include "exif/exif_segment.h"
#include "io/input_buffer.h"
#include "jpeg/markers.h"
#include "jpeg/scanner.h"
#include "normalize/normalize.h"
#include "normalize/table_segments.h"
#include "tree/node.h"

using namespace jpegnorm;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct InputFile {
    std::string path;
    Bytes bytes;
    // The same file loaded as the tool loads it, so that nodes may share its
    // block as they do in a real run.
    std::shared_ptr<InputBuffer> input;
};

// One benchmark input: a single file or a batch processed in one iteration.
struct InputSet {
    std::string name;
    std::vector<InputFile> files;

    std::int64_t totalBytes() const {
        std::int64_t total = 0;
        for (const InputFile& file : files) {
            total += static_cast<std::int64_t>(file.bytes.size());
        }
        return total;
    }
};

Bytes readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

InputFile loadInput(const std::string& path) {
    InputFile file{path, readWhole(path), std::make_shared<InputBuffer>()};
    if (!file.input->load(path.c_str())) {
        file.bytes.clear();
    }
    return file;
}

// The loaded input, read from its start by every parse.
InputBuffer& rewound(const InputFile& file) {
    return *file.input;
}

std::string fromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// Every .jpg or .jpeg below `dir`, in a stable order.
std::vector<InputFile> corpusFiles(const std::string& dir) {
    std::vector<InputFile> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::string extension = it->path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (it->is_regular_file() && (extension == ".jpg" || extension == ".jpeg")) {
            files.push_back(loadInput(it->path().string()));
        }
    }
    std::sort(files.begin(), files.end(),
              [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
    return files;
}

// Position of the length field of the first APP1 segment, found by walking
// the marker segments from SOI (T.81 B.1.1.4); -1 when there is none before
// the first scan.
std::int64_t firstApp1(const Bytes& bytes) {
    std::size_t pos = 2;
    while (pos + 4 <= bytes.size() && bytes[pos] == kMarkerPrefix) {
        const std::uint16_t code = markerCode(bytes[pos + 1]);
        if (code == kMarkerApp1) {
            return static_cast<std::int64_t>(pos + 2);
        }
        if (code == kMarkerSos) {
            return -1;
        }
        pos += 2 + (static_cast<std::size_t>(bytes[pos + 2]) << 8 | bytes[pos + 3]);
    }
    return -1;
}

// A seekable in-memory file large enough for any output of `input`: the
// output is never larger than the input plus the few bytes normalising may
// add, so twice the input and some room serve.
class MemoryFile {
  public:
    explicit MemoryFile(std::size_t inputSize) : storage_(2 * inputSize + (1 << 20)) {}
    std::FILE* open() { return fmemopen(storage_.data(), storage_.size(), "w+b"); }

  private:
    std::vector<char> storage_;
};

std::size_t largestFile(const InputSet& set) {
    std::size_t largest = 0;
    for (const InputFile& file : set.files) {
        largest = std::max(largest, file.bytes.size());
    }
    return largest;
}

void reportBytes(benchmark::State& state, const InputSet& set) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * set.totalBytes());
    state.counters["files"] = static_cast<double>(set.files.size());
}

// parseJpeg over the whole stream; APP1 segments go through the EXIF parser.
void benchScan(benchmark::State& state, const InputSet& set) {
    for (auto _ : state) {
        for (const InputFile& file : set.files) {
            std::unique_ptr<Node> root = parseInput(rewound(file));
            benchmark::DoNotOptimize(root.get());
        }
    }
    reportBytes(state, set);
}

// parseJpeg over a buffer given by assign, which the scan data is copied out
// of: the path of callers that parse bytes they hold themselves.
void benchScanAssigned(benchmark::State& state, const InputSet& set) {
    for (auto _ : state) {
        for (const InputFile& file : set.files) {
            InputBuffer input;
            input.assign(file.bytes.data(), file.bytes.size());
            std::unique_ptr<Node> root = parseInput(input);
            benchmark::DoNotOptimize(root.get());
        }
    }
    reportBytes(state, set);
}

// parseExif alone on the first APP1 segment of each file; bytes counted are
// those of the APP1 segments.
void benchExifParse(benchmark::State& state, const InputSet& set) {
    std::int64_t segmentBytes = 0;
    for (const InputFile& file : set.files) {
        const std::int64_t at = firstApp1(file.bytes);
        if (at >= 0) {
            segmentBytes += file.bytes[static_cast<std::size_t>(at)] << 8 |
                            file.bytes[static_cast<std::size_t>(at) + 1];
        }
    }
    if (segmentBytes == 0) {
        state.SkipWithError("no APP1 segment in this input");
        return;
    }
    for (auto _ : state) {
        for (const InputFile& file : set.files) {
            const std::int64_t at = firstApp1(file.bytes);
            if (at < 0) {
                continue;
            }
            ByteCursor input = rewound(file).cursor();
            input.seekTo(at);
            std::unique_ptr<ExifSegment> exif = parseExif(input);
            benchmark::DoNotOptimize(exif.get());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * segmentBytes);
}

// normalize on freshly parsed trees; parsing is not timed.
void benchNormalize(benchmark::State& state, const InputSet& set) {
    std::vector<std::unique_ptr<Node>> roots(set.files.size());
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < set.files.size(); ++i) {
            roots[i] = parseInput(rewound(set.files[i]));
        }
        state.ResumeTiming();
        for (std::unique_ptr<Node>& root : roots) {
            if (root) {
                normalize(*root);
            }
        }
        benchmark::ClobberMemory();
    }
    reportBytes(state, set);
}

// The DQT and DHT merges alone on freshly parsed trees (T.81 tables judged
// over the sequence of definitions and scans); parsing is not timed.
void benchTableMerge(benchmark::State& state, const InputSet& set) {
    std::vector<std::unique_ptr<Node>> roots(set.files.size());
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < set.files.size(); ++i) {
            roots[i] = parseInput(rewound(set.files[i]));
        }
        state.ResumeTiming();
        for (std::unique_ptr<Node>& root : roots) {
            if (root) {
                mergeTableSegments(*root, kMarkerDqt);
                mergeTableSegments(*root, kMarkerDht);
            }
        }
        benchmark::ClobberMemory();
    }
    reportBytes(state, set);
}

// The tree's write into a seekable in-memory file, through OutputStream.
void benchWrite(benchmark::State& state, const InputSet& set) {
    std::vector<std::unique_ptr<Node>> roots;
    for (const InputFile& file : set.files) {
        roots.push_back(buildTree(rewound(file), true));
    }
    MemoryFile memory(largestFile(set));
    for (auto _ : state) {
        for (std::unique_ptr<Node>& root : roots) {
            if (root && !writeTree(*root, memory.open())) {
                state.SkipWithError("writing into memory failed");
                return;
            }
        }
    }
    reportBytes(state, set);
}

// The one run of every door (app/run.h) from bytes in memory into a block of
// memory: parse, normalise with its report, assign depths, write, compare
// with the input. The run without the file system.
void benchPipeline(benchmark::State& state, const InputSet& set) {
    std::vector<std::uint8_t> out(2 * largestFile(set) + (1 << 20));
    for (auto _ : state) {
        for (const InputFile& file : set.files) {
            RunInput input;
            input.inMemory = true;
            input.bytes = file.bytes;
            FixedMemorySink sink(out);
            const RunOutcome outcome = runInput(input, sink, RunOptions{});
            if (!outcome.ok() && outcome.status != kExitRejected) {
                state.SkipWithError("writing into memory failed");
                return;
            }
        }
    }
    reportBytes(state, set);
}

// The whole command in process, from file to file (load, pipeline, the
// replacement file and its rename), in a temporary folder; on tmpfs this is
// the run without process start.
void benchCommand(benchmark::State& state, const InputSet& set) {
    const std::string outPath = fromEnvironment("TMPDIR", "/tmp") + "/jpegnorm-bench-out.jpg";
    for (auto _ : state) {
        for (const InputFile& file : set.files) {
            char program[] = "jpegnorm";
            char force[] = "-f";  // one scratch output for every input
            std::vector<char> in(file.path.begin(), file.path.end());
            std::vector<char> out(outPath.begin(), outPath.end());
            in.push_back('\0');
            out.push_back('\0');
            char* argv[] = {program, force, in.data(), out.data(), nullptr};
            benchmark::DoNotOptimize(runNormalizeCommand(4, argv));
        }
    }
    std::remove(outPath.c_str());
    reportBytes(state, set);
}

constexpr benchmark::IterationCount kNormalizeIterations = 200;

void registerAll(const std::vector<InputSet>& sets) {
    struct Case {
        const char* name;
        void (*run)(benchmark::State&, const InputSet&);
    };
    static constexpr Case kCases[] = {
        {"scan", benchScan},
        {"scan_assigned", benchScanAssigned},
        {"exif_parse", benchExifParse},
        {"normalize", benchNormalize},
        {"table_merge", benchTableMerge},
        {"write", benchWrite},
        {"pipeline", benchPipeline},
        {"command", benchCommand},
    };
    for (const Case& c : kCases) {
        for (const InputSet& set : sets) {
            benchmark::internal::Benchmark* bench =
                benchmark::RegisterBenchmark((std::string(c.name) + "/" + set.name).c_str(), c.run,
                                             set)
                    ->Unit(benchmark::kMicrosecond);
            // Each timed normalisation needs an untimed parse thousands of
            // times as long: a fixed count keeps the case to seconds.
            if (c.run == benchNormalize || c.run == benchTableMerge) {
                bench->Iterations(kNormalizeIterations);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string inputs = fromEnvironment("JPEGNORM_BENCH_INPUTS", JPEGNORM_BENCH_INPUTS);
    const std::string corpus = fromEnvironment("JPEGNORM_CORPUS_DIR", JPEGNORM_CORPUS_DIR);
    std::vector<InputSet> sets;
    for (const char* name :
         {"large", "large-progressive", "makernote-8k", "makernote-32k", "metadata-heavy"}) {
        const std::string path = inputs + "/" + name + ".jpg";
        InputFile file = loadInput(path);
        if (file.bytes.empty()) {
            std::printf("missing input %s: build the bench-inputs target first\n", path.c_str());
            return 1;
        }
        sets.push_back({name, {std::move(file)}});
    }
    InputSet batch{"corpus", corpusFiles(corpus)};
    if (batch.files.empty()) {
        std::printf("corpus %s has no JPEG files: skipping the corpus cases\n", corpus.c_str());
    } else {
        sets.push_back(std::move(batch));
    }
    registerAll(sets);
    benchmark::Initialize(&argc, argv);
    // The parsers' messages on rejected corpus files would flood the output at
    // every iteration: standard error goes to /dev/null, and the report's own
    // messages to the original standard error.
    const int console = ::dup(STDERR_FILENO);
    std::ofstream consoleStream("/proc/self/fd/" + std::to_string(console));
    if (console < 0 || !consoleStream || std::freopen("/dev/null", "w", stderr) == nullptr) {
        std::printf("cannot set standard error aside\n");
        return 1;
    }
    benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_None);
    reporter.SetErrorStream(&consoleStream);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
