#include "app/output_verification.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/pipeline.h"
#include "io/diagnostics.h"
#include "io/output_stream.h"
#include "tree/node.h"
#include "verify/picture_comparison.h"
#include "verify/row_decoder.h"
#include "verify/structure_proof.h"

namespace jpegnorm {

namespace {

std::atomic<OutputAlteration> alterationForTests{nullptr};
std::atomic<WrittenFileAlteration> writtenAlterationForTests{nullptr};

// Room beyond the input's size for an output that grows: most outputs are
// smaller than their input.
constexpr std::size_t kOutputSlack = 64 * 1024;

// Below this an output goes into a vector: the block and its mapping would
// cost more than the faults they save. Above it a vector's fresh pages cost
// more than the block's huge page or two, even when most of a huge page
// stays unused: a 2-megabyte phone photo's vector takes some 550 faults and
// a millisecond, its block one or two faults and a fifth of that.
constexpr std::size_t kSmallestBlock = 256 * 1024;

Fault writeIntoMemory(Node& root, std::vector<std::uint8_t>& out, std::size_t expected) {
    OutputStream stream;
    stream.openMemory(expected);
    Fault written = writeTree(root, stream);
    out = stream.takeMemory();
    return written;
}

// Into `capacity` bytes at `block`; fails when the tree does not fit (or
// cannot be written), `size` the bytes written otherwise.
Fault writeIntoBlock(Node& root, std::uint8_t* block, std::size_t capacity, std::size_t& size) {
    OutputStream stream;
    stream.openFixed(block, capacity);
    Fault written = writeTree(root, stream);
    size = static_cast<std::size_t>(std::max<std::int64_t>(stream.size(), 0));
    if (!written.failed() && stream.overflowed()) {
        return Fault(Status::NotWritten, "the output does not fit its block");
    }
    return written;
}

// The size of the pages the system backs an anonymous block with on request
// (a PMD entry on x86-64 and arm64 with 4 KiB pages).
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// A block of at least `capacity` bytes that starts on a huge page and ends on
// one: the system backs only whole aligned huge pages with them, and a block
// where the mapping happens to fall would have its first and last megabytes
// in small pages, a fault each (on a 24-megapixel output that costs more
// than the proof). The mapping reserves a huge page more than the block to
// find the aligned start in; what lies outside the block is never touched.
struct MappedBlock {
    void* mapping = nullptr;
    std::size_t mappedSize = 0;
    std::uint8_t* block = nullptr;
    std::size_t capacity = 0;
};

MappedBlock mapBlock(std::size_t capacity) {
    MappedBlock mapped;
    const std::size_t rounded = (capacity + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t size = rounded + kHugePage;
    void* mapping =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return mapped;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (address + kHugePage - 1) / kHugePage * kHugePage;
    mapped = {mapping, size, reinterpret_cast<std::uint8_t*>(aligned), rounded};
#ifdef MADV_HUGEPAGE
    // Advice: without it, the same at 4 KiB a fault.
    ::madvise(mapped.block, rounded, MADV_HUGEPAGE);
#endif
    return mapped;
}

std::string placeOf(const Verification& v) {
    char text[200];
    if (v.what.empty()) {
        std::snprintf(text, sizeof text, "image %zu, component %zu, row %zu, column %zu", v.image,
                      v.component, v.row, v.column);
    } else if (v.what == "DCT coefficients") {
        std::snprintf(text, sizeof text,
                      "image %zu, component %zu: the DCT coefficients of the block at block row "
                      "%zu, column %zu are not the input's turned",
                      v.image, v.component, v.row, v.column);
    } else if (v.what == "images") {
        std::snprintf(text, sizeof text, "image %zu is in one file only", v.image);
    } else if (v.what == "decoding") {
        std::snprintf(text, sizeof text, "image %zu of the output does not decode", v.image);
    } else {
        std::snprintf(text, sizeof text, "image %zu: its %s differs", v.image, v.what.c_str());
    }
    return text;
}

std::string structurePlaceOf(const Verification& v) {
    char text[160];
    if (v.what == "images") {
        std::snprintf(text, sizeof text, "image %zu is in one file only", v.image);
    } else if (v.what == "scans") {
        std::snprintf(text, sizeof text, "image %zu: its frames and scans differ", v.image);
    } else if (v.scan) {
        std::snprintf(text, sizeof text, "image %zu, scan %zu: its %s differs", v.image, *v.scan,
                      v.what.c_str());
    } else {
        std::snprintf(text, sizeof text, "image %zu: its %s differs", v.image, v.what.c_str());
    }
    return text;
}

Fault proveStructure(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output,
                     Verification& verification) {
    const StructureComparison comparison = compareStructures(input, output);
    if (comparison.same) {
        verification.verdict = Verification::Verdict::Verified;
        verification.images = comparison.images;
        return Fault::none();
    }
    verification.verdict = Verification::Verdict::Changed;
    verification.image = comparison.image;
    verification.scan = comparison.scan;
    verification.what = comparison.what;
    return Fault(Status::PictureChanged,
                 "output would change the picture (" + structurePlaceOf(verification) + ")");
}

// A comparison of decoded samples, or of a turned picture's coefficients.
Fault verdictOf(const PictureComparison& comparison, Verification& verification) {
    switch (comparison.verdict) {
        case PictureVerdict::Same:
            verification.verdict = Verification::Verdict::Verified;
            verification.images = comparison.images;
            return Fault::none();
        case PictureVerdict::Differs:
            verification.verdict = Verification::Verdict::Changed;
            verification.image = comparison.difference.image;
            verification.component = comparison.difference.component;
            verification.row = comparison.difference.row;
            verification.column = comparison.difference.column;
            verification.what = comparison.difference.what;
            return Fault(Status::PictureChanged,
                         "output would change the picture (" + placeOf(verification) + ")");
        case PictureVerdict::NotVerifiable:
            break;
    }
    verification.verdict = Verification::Verdict::NotVerifiable;
    return Fault(Status::NotVerifiable, "not verifiable: libjpeg-turbo cannot decode the input (" +
                                            comparison.reason + ")");
}

Fault provePixels(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output,
                  Verification& verification) {
    if (!rowDecoderAvailable()) {
        verification.verdict = Verification::Verdict::NotVerifiable;
        return Fault(Status::NotVerifiable,
                     "not verifiable: this jpegnorm was built without libjpeg-turbo");
    }
    return verdictOf(comparePictures(input, output), verification);
}

Fault proveTurned(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output,
                  const TurnedPicture& turned, Verification& verification) {
    if (!coefficientReaderAvailable()) {
        verification.verdict = Verification::Verdict::NotVerifiable;
        return Fault(Status::NotVerifiable,
                     "not verifiable: this jpegnorm was built without libjpeg's coefficient "
                     "reader (Debian: libjpeg62-turbo-dev), which proves a turned picture");
    }
    return verdictOf(compareTurnedCoefficients(input, output, turned.turn, turned.trimmed),
                     verification);
}

}  // namespace

Fault verifyOutput(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output,
                   VerifyProof proof, Verification& verification, const TurnedPicture& turned) {
    verification = Verification();
    if (turned.turn.moves()) {
        verification.proof = VerifyProof::Coefficients;
        return proveTurned(input, output, turned, verification);
    }
    verification.proof = proof;
    return proof == VerifyProof::Pixels ? provePixels(input, output, verification)
                                        : proveStructure(input, output, verification);
}

ProvedOutput::~ProvedOutput() {
    unmap();
}

void ProvedOutput::unmap() {
    if (mapping_ != nullptr) {
        ::munmap(mapping_, mappedSize_);
        mapping_ = nullptr;
        block_ = nullptr;
    }
}

std::span<const std::uint8_t> ProvedOutput::bytes() const {
    if (block_ != nullptr) {
        return {block_, size_};
    }
    return vector_;
}

Fault makeVerifiedOutput(Node& root, std::span<const std::uint8_t> input, VerifyProof proof,
                         ProvedOutput& out, bool& written, Verification& verification,
                         const TurnedPicture& turned) {
    {
        // The sink says why a tree cannot be written when it is given it.
        DiagnosticsCapture unreported;
        const std::size_t expected = input.size() + kOutputSlack;
        written = false;
        if (expected >= kSmallestBlock) {
            const MappedBlock mapped = mapBlock(expected);
            if (mapped.block != nullptr) {
                out.mapping_ = mapped.mapping;
                out.mappedSize_ = mapped.mappedSize;
                out.block_ = mapped.block;
                written = !writeIntoBlock(root, out.block_, mapped.capacity, out.size_).failed();
                if (!written) {
                    out.unmap();
                }
            }
        }
        if (!written) {
            // Small, or larger than the block: the vector grows as it needs.
            written = !writeIntoMemory(root, out.vector_, expected).failed();
        }
    }
    if (!written) {
        return Fault::none();
    }
    if (OutputAlteration alter = alterationForTests.load()) {
        const std::span<const std::uint8_t> made = out.bytes();
        std::vector<std::uint8_t> altered(made.begin(), made.end());
        alter(altered);
        out.unmap();
        out.vector_ = std::move(altered);
    }
    return verifyOutput(input, out.bytes(), proof, verification, turned);
}

namespace {

// A file read back whole. A large one is mapped: its pages are those of the
// page cache, where the file was just written, so reading it back costs the
// mapping, not a copy. A small one is read into memory the thread keeps for
// the next: a mapping and its removal take the process's memory map lock
// and interrupt every processor the process runs on, which a batch's
// workers would queue on, file after file.
class WrittenFile {
  public:
    WrittenFile() = default;
    ~WrittenFile() {
        if (mapping_ != nullptr) {
            ::munmap(mapping_, size_);
        }
    }
    WrittenFile(const WrittenFile&) = delete;
    WrittenFile& operator=(const WrittenFile&) = delete;

    // False, with errno set, when the file cannot be opened or read.
    bool read(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            return false;
        }
        struct stat status {};
        bool read = ::fstat(fd, &status) == 0;
        size_ = read ? static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) : 0;
        if (read && size_ >= kSmallestBlock) {
            void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
            read = mapping != MAP_FAILED;
            mapping_ = read ? mapping : nullptr;
        } else if (read) {
            read = readWhole(fd);
        }
        const int error = errno;
        ::close(fd);
        errno = error;
        return read;
    }

    std::span<const std::uint8_t> bytes() const {
        if (mapping_ != nullptr) {
            return {static_cast<const std::uint8_t*>(mapping_), size_};
        }
        return {small().data(), size_};
    }

  private:
    static std::vector<std::uint8_t>& small() {
        thread_local std::vector<std::uint8_t> bytes;
        return bytes;
    }

    bool readWhole(int fd) {
        std::vector<std::uint8_t>& into = small();
        into.resize(size_);
        std::size_t done = 0;
        while (done < size_) {
            const ssize_t got =
                ::pread(fd, into.data() + done, size_ - done, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                if (got == 0) {
                    errno = EIO;  // shorter than it was a moment ago
                }
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    void* mapping_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

Fault verifyWrittenOutput(const std::string& path, Node& root, std::span<const std::uint8_t> input,
                          VerifyProof proof, Verification& verification,
                          const TurnedPicture& turned) {
    WrittenFile written;
    std::span<const std::uint8_t> output = input;
    if (!path.empty()) {
        if (WrittenFileAlteration alter = writtenAlterationForTests.load()) {
            alter(path);
        }
        if (!written.read(path)) {
            const int error = errno;
            if (error == EACCES || error == EPERM) {
                // A mode kept from the file it replaces that does not let
                // its owner read it: the bytes the tree writes are proved in
                // memory instead, as for a sink that cannot hold them.
                ProvedOutput made;
                bool madeInMemory = false;
                Fault fault = makeVerifiedOutput(root, input, proof, made, madeInMemory,
                                                 verification, turned);
                if (fault || madeInMemory) {
                    return fault;
                }
            }
            return Fault(Status::NotWritten, "cannot read back output '" + path +
                                                 "' to verify it: " + std::strerror(error));
        }
        output = written.bytes();
    }
    if (OutputAlteration alter = alterationForTests.load()) {
        std::vector<std::uint8_t> altered(output.begin(), output.end());
        alter(altered);
        return verifyOutput(input, altered, proof, verification, turned);
    }
    return verifyOutput(input, output, proof, verification, turned);
}

std::unique_ptr<Node> treeOfBytes(std::span<const std::uint8_t> bytes) {
    auto root = std::make_unique<Node>();
    // The aliasing constructor with no owner: the caller keeps the bytes.
    root->shareData(std::shared_ptr<const std::uint8_t>(std::shared_ptr<void>(), bytes.data()),
                    bytes.data(), bytes.size());
    return root;
}

void setOutputAlterationForTests(OutputAlteration alteration) {
    // Takes effect for outputs made after this store; null turns it off again.
    alterationForTests.store(alteration);
}

void setWrittenFileAlterationForTests(WrittenFileAlteration alteration) {
    writtenAlterationForTests.store(alteration);
}

}  // namespace jpegnorm
