/*
 * Gives the tests their common tools: bytes built in memory, files and folders, child processes,
 * and the places of programs and corpus files. ByteBuilder calls chain and all append to one
 * buffer, from which the sample JPEG files and tables are put together. runProcess catches a
 * child's output and resource use, and checkerPath says which outside program to give it, with an
 * empty string for one that is not there.
 */
#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "io/output_stream.h"

// POSIX leaves the declaration of environ to the program; runProcess passes it on so that a child
// gets the environment of the tests.
extern char** environ;

namespace jpegnorm {

// Not inlined: g++ 12 at -O3 inlines long builder chains in this file into
// push_back and then reports a false -Wstringop-overflow on them.
[[gnu::noinline]] ByteBuilder& ByteBuilder::u8(unsigned value) {
    // The cast keeps the low eight bits, and the wider writers rely on it: u16be(0x1234) appends
    // 0x12, then 0x34, and bits above the sixteenth are dropped.
    bytes_.push_back(static_cast<std::uint8_t>(value));
    return *this;
}
ByteBuilder& ByteBuilder::u16be(unsigned value) {
    return u8(value >> 8).u8(value & 0xFF);
}
ByteBuilder& ByteBuilder::u16le(unsigned value) {
    return u8(value & 0xFF).u8(value >> 8);
}
ByteBuilder& ByteBuilder::u32be(std::uint32_t value) {
    return u16be(value >> 16).u16be(value & 0xFFFF);
}
ByteBuilder& ByteBuilder::u32le(std::uint32_t value) {
    // The low half goes first here, unlike in u32be: 0x01020304 becomes 04 03 02 01.
    return u16le(value & 0xFFFF).u16le(value >> 16);
}
// Zero means little-endian and any other value big-endian.
ByteBuilder& ByteBuilder::u16(unsigned value, std::uint8_t byteOrder) {
    return byteOrder == 0 ? u16le(value) : u16be(value);
}
ByteBuilder& ByteBuilder::u32(std::uint32_t value, std::uint8_t byteOrder) {
    return byteOrder == 0 ? u32le(value) : u32be(value);
}
ByteBuilder& ByteBuilder::bytes(const Bytes& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
}
ByteBuilder& ByteBuilder::bytes(std::initializer_list<std::uint8_t> more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
}
ByteBuilder& ByteBuilder::text(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
}
ByteBuilder& ByteBuilder::fill(std::size_t count, std::uint8_t value) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
}
ByteBuilder& ByteBuilder::marker(std::uint8_t codeByte) {
    return u8(0xFF).u8(codeByte);
}
ByteBuilder& ByteBuilder::segment(std::uint8_t codeByte, const Bytes& body) {
    // The length field counts itself, hence the 2. The body may have at most 65533 bytes, as a
    // greater length does not fit the 16 bits.
    return marker(codeByte).u16be(static_cast<unsigned>(body.size() + 2)).bytes(body);
}

// Returns a whole stream from SOI to EOI, not just a header, for one 8x8 component. The scan data
// contains FF 00, a stuffed FF byte, which a search for the next marker has to step over.
Bytes minimalFrameHeader() {
    return ByteBuilder()
        .marker(0xD8)
        .segment(0xDB, ByteBuilder().u8(0x00).fill(64, 1))  // DQT: Pq 0, Tq 0, 64 entries
        .segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0})      // SOF0: P, Y, X, Nf, C1 H1V1 Tq0
        .segment(0xC4, ByteBuilder().u8(0x00).u8(1).fill(15, 0).u8(0))  // DHT: DC0, one code
        .segment(0xDA, {1, 1, 0x00, 0, 63, 0})  // SOS: Ns, Cs1 Td0Ta0, Ss, Se, AhAl
        .bytes({0x12, 0x34, 0xFF, 0x00, 0x56})
        .marker(0xD9);
}

// A camera-shaped file: a comment before the Exif APP1 (dropped), IFD0 with a
// GPS pointer, IFD1 with a 4-byte thumbnail, an APP13 behind it (dropped),
// then a small frame. TIFF offsets count from the "II" of the header.
Bytes cameraShapedJpeg() {
    // An IFD takes 2 bytes for the count, 12 for each entry and 4 for the next offset. That puts
    // IFD1 at 8 + 18 = 26, the GPS IFD at 26 + 30 = 56 and the thumbnail at 56 + 18 = 74. The
    // blocks below must keep this order and these entry counts, or the pointers miss.
    constexpr std::uint32_t kIfd0 = 8;
    constexpr std::uint32_t kIfd1 = kIfd0 + 2 + 12 + 4;
    constexpr std::uint32_t kGps = kIfd1 + 2 + 2 * 12 + 4;
    constexpr std::uint32_t kThumbnail = kGps + 2 + 12 + 4;
    const Bytes tiff = ByteBuilder()
                           .text("II")
                           .u16le(42)
                           .u32le(kIfd0)
                           // IFD0: the GPS pointer (LONG), then the offset of IFD1
                           .u16le(1)
                           .u16le(0x8825)  // GPSInfo
                           .u16le(4)
                           .u32le(1)
                           .u32le(kGps)
                           .u32le(kIfd1)
                           // IFD1: thumbnail offset and length
                           .u16le(2)
                           .u16le(0x0201)  // JPEGInterchangeFormat
                           .u16le(4)
                           .u32le(1)
                           .u32le(kThumbnail)
                           .u16le(0x0202)  // JPEGInterchangeFormatLength
                           .u16le(4)
                           .u32le(1)
                           .u32le(4)
                           .u32le(0)
                           // GPS IFD: GPSVersionID, BYTE[4] inline
                           .u16le(1)
                           .u16le(0x0000)
                           .u16le(1)
                           .u32le(4)
                           .bytes({2, 3, 0, 0})
                           .u32le(0)
                           // the thumbnail
                           .bytes({0xFF, 0xD8, 0xFF, 0xD9});
    // The frame starts with an SOI of its own, which is cut off below because the file already has
    // one.
    const Bytes frame = minimalFrameHeader();
    return ByteBuilder()
        .marker(0xD8)
        .segment(0xFE, ByteBuilder().text("before"))
        .segment(0xE1, ByteBuilder().text("Exif").fill(2, 0).bytes(tiff))
        .segment(0xED, ByteBuilder().text("Photoshop 3.0").u8(0))
        .bytes(Bytes(frame.begin() + 2, frame.end()));
}

Bytes writeNode(Node& node) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        throw std::runtime_error("tmpfile failed");
    }
    // The duplicate descriptor keeps the unnamed temporary file alive after the stream has closed
    // `file`; without it the bytes would be gone before they are read back.
    int copy = ::dup(::fileno(file));
    {
        OutputStream stream;
        stream.adopt(file);
        node.write(stream);
        // Closing comes before reading, so that no output is still waiting in a buffer.
        stream.close();
    }
    Bytes bytes;
    std::FILE* back = ::fdopen(copy, "rb");
    // Both descriptors share one file position, which the writing left at the end.
    std::fseek(back, 0, SEEK_SET);
    // An int, so that EOF stays distinct from a byte of 0xFF.
    int c;
    while ((c = std::fgetc(back)) != EOF) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    std::fclose(back);
    return bytes;
}

Bytes readFile(const std::string& path) {
    // A file that cannot be opened reads as empty Bytes and throws nothing, unlike a failed
    // writeFile.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so the pattern has to be a string it may write to.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "jpegnorm-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken away the write permission of the folder, and then its entries could
    // not be removed. Errors go to `ignored`, because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

namespace {

std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t n;
    // End of file and a read error both end the loop. Appending by count keeps NUL bytes, which
    // images have.
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

// Runs args[0] with the rest as its arguments and waits for it to end; `args` must not be empty.
// Without a slash in the name the program is looked up in PATH.
ProcessResult runProcess(const std::vector<std::string>& args) {
    // Output goes to temporary files, so a chatty child never blocks on a pipe.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads standard input meets its end at once and cannot hang the tests.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ::fileno(out), 1);
    posix_spawn_file_actions_adddup2(&actions, ::fileno(err), 2);
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        // The pointers borrow from `args`, which outlives the call. The spawn interface takes
        // char* but does not change the strings.
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    // The argument list has to end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid;
    ProcessResult result;
    // When the program cannot be started, the result keeps its initial status and figures.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // wait4 reports the use of this one child, where getrusage would add up all children
        // waited for so far.
        struct rusage usage = {};
        ::wait4(pid, &status, 0, &usage);
        // A child ended by a signal gets 128 plus its number, as in a shell: signal 11 gives 139.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.maxRssKib = usage.ru_maxrss;
        result.cpuSeconds =
            static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::lseek(::fileno(out), 0, SEEK_SET);
    ::lseek(::fileno(err), 0, SEEK_SET);
    // The child wrote through the same open files, which leaves their position at the end; hence
    // the two seeks before reading.
    result.out = drain(::fileno(out));
    result.err = drain(::fileno(err));
    std::fclose(out);
    std::fclose(err);
    return result;
}

std::string toolPath(const std::string& name) {
    return std::string(JPEGNORM_BINARY_DIR) + "/" + name;
}

std::string sourcePath(const std::string& relative) {
    return std::string(JPEGNORM_SOURCE_DIR) + "/" + relative;
}

std::string corpusDir() {
    return JPEGNORM_CORPUS_DIR;
}

namespace {

// A corpus file is taken by its first bytes, not its name: real files come
// without an extension, and README files stand beside them. Every JPEG stream
// begins with SOI, FF D8 (T.81 B.2.1).
bool startsWithSoi(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[2] = {};
    // A file of fewer than two bytes fails the read and is no JPEG. The casts matter where char is
    // signed, as 0xFF would then compare as -1.
    return in.read(head, sizeof head) && static_cast<unsigned char>(head[0]) == 0xFF &&
           static_cast<unsigned char>(head[1]) == 0xD8;
}

}  // namespace

std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    std::error_code ignored;
    // With an error code, a missing corpus folder gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpusDir(), ignored)) {
        if (entry.is_regular_file(ignored) && startsWithSoi(entry.path())) {
            files.push_back(entry.path().string());
        }
    }
    // Directory order is unspecified; sorting makes runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

std::string checkerPath(const std::string& name) {
    if (name == "djpeg") {
        return JPEGNORM_DJPEG;
    }
    if (name == "exiftool") {
        return JPEGNORM_EXIFTOOL;
    }
    if (name == "strace") {
        return JPEGNORM_STRACE;
    }
    if (name == "cjpeg" || name == "jpegtran") {
        // These two are looked for in the folder of djpeg: /usr/bin/djpeg leads to /usr/bin/cjpeg,
        // taken only if it can be executed.
        const std::filesystem::path djpeg = JPEGNORM_DJPEG;
        if (djpeg.empty()) {
            return "";
        }
        const std::filesystem::path beside = djpeg.parent_path() / name;
        return access(beside.c_str(), X_OK) == 0 ? beside.string() : "";
    }
    // An unknown name gives the same answer as a program that is not there.
    return "";
}

bool inCi() {
    const char* ci = std::getenv("CI");
    // Unset, empty and "false" mean no; any other value means yes, even "0".
    return ci != nullptr && *ci != '\0' && std::string(ci) != "false";
}

std::string noCorpusMessage() {
    return "no corpus at " + corpusDir() +
           " (JPEGNORM_CORPUS_DIR=DIR scripts/test.sh, or cmake "
           "-DJPEGNORM_CORPUS_DIR=DIR, names the folder of camera files)";
}

Bytes quantTable(std::uint8_t pq, std::uint8_t tq) {
    // The first byte holds pq in its high half and tq in the low one. A nonzero pq stands for
    // 16-bit entries, 64 * 2 = 128 bytes, so quantTable(1, 2) is 0x12 and 128 ones.
    return ByteBuilder().u8(static_cast<unsigned>(pq << 4 | tq)).fill(pq == 0 ? 64 : 128, 1);
}

Bytes huffmanTable(std::uint8_t tc, std::uint8_t th, unsigned values) {
    // All codes are counted as one bit long and the other 15 lengths have none. The size is 1 + 16
    // + `values`.
    return ByteBuilder()
        .u8(static_cast<unsigned>(tc << 4 | th))
        .u8(values)
        .fill(15, 0)
        .fill(values, 0);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    ByteBuilder builder;
    for (const Bytes& part : parts) {
        builder.bytes(part);
    }
    // The builder converts to Bytes on return; without parts the result is empty.
    return builder;
}

}  // namespace jpegnorm
