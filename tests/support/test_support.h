#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "io/fault.h"
#include "tree/node.h"

namespace jpegnorm {

using Bytes = std::vector<std::uint8_t>;

// Assembles byte fixtures field by field.
class ByteBuilder {
  public:
    ByteBuilder& u8(unsigned value);
    ByteBuilder& u16be(unsigned value);
    ByteBuilder& u16le(unsigned value);
    ByteBuilder& u32be(std::uint32_t value);
    ByteBuilder& u32le(std::uint32_t value);
    // In a TIFF byte order: 0 little-endian, 1 big-endian.
    ByteBuilder& u16(unsigned value, std::uint8_t byteOrder);
    ByteBuilder& u32(std::uint32_t value, std::uint8_t byteOrder);
    ByteBuilder& bytes(const Bytes& more);
    ByteBuilder& bytes(std::initializer_list<std::uint8_t> more);
    // The characters of `text`, without a terminating zero.
    ByteBuilder& text(const std::string& text);
    ByteBuilder& fill(std::size_t count, std::uint8_t value);
    // FF, the code byte: a marker without a length field.
    ByteBuilder& marker(std::uint8_t codeByte);
    // FF, the code byte, the length field (body size + 2) and the body.
    ByteBuilder& segment(std::uint8_t codeByte, const Bytes& body);

    std::size_t size() const { return bytes_.size(); }
    const Bytes& build() const { return bytes_; }
    operator Bytes() const { return bytes_; }

  private:
    Bytes bytes_;
};

// T.81 B.2.4.1 table: Pq|Tq and 64 or 128 entries.
Bytes quantTable(std::uint8_t pq, std::uint8_t tq);
// T.81 B.2.4.2 table: Tc|Th, 16 counts, the values; `values` codes of length 1.
Bytes huffmanTable(std::uint8_t tc, std::uint8_t th, unsigned values = 1);
// The parts one after another.
Bytes concat(std::initializer_list<Bytes> parts);

// A small valid baseline stream: SOI, DQT, SOF0 (8x8, one component), DHT,
// SOS, a few scan bytes, EOI. Not decodable; shaped like a camera file.
Bytes minimalFrameHeader();

// A camera-shaped file that normalising changes: a comment before the Exif
// APP1, IFD0 with a GPS IFD, IFD1 with a 4-byte thumbnail, an APP13, then
// the stream of minimalFrameHeader.
Bytes cameraShapedJpeg();

// What `node.write` emits, through a real (temporary) file.
Bytes writeNode(Node& node);

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
bool fileExists(const std::string& path);

// A directory that is removed with its content when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    long maxRssKib = 0;       // peak resident memory of the child
    double cpuSeconds = 0.0;  // user + system time of the child
};

// Runs `args[0]` with the arguments, no shell, and collects its output.
ProcessResult runProcess(const std::vector<std::string>& args);

// Path of an executable of this build (`jpegnorm`, `jpegnorm-describe`).
std::string toolPath(const std::string& name);

// Path of a file of the source tree, from its path relative to the top.
std::string sourcePath(const std::string& relative);

// The folder of real camera files, and every file under it that begins with
// the JPEG SOI bytes (whatever its name), sorted.
std::string corpusDir();
std::vector<std::string> corpusFiles();

// Path of an independent checker found at configure time (djpeg, exiftool,
// strace), or empty when it is missing. cjpeg and jpegtran, which the
// fixtures use, come in the same package as djpeg and are looked for beside
// it.
std::string checkerPath(const std::string& name);

// True when the test runs in CI, where a missing checker is a failure and not
// a reason to skip.
bool inCi();

// The one line a test that needs the corpus gives when the corpus holds no
// JPEG: where it looked, and how to name another folder.
std::string noCorpusMessage();

// In a TEST body that needs the corpus, given its files: when there are none,
// the test skips, or fails in CI.
#define JPEGNORM_NEED_CORPUS(files)                        \
    do {                                                   \
        if ((files).empty()) {                             \
            if (::jpegnorm::inCi()) {                      \
                FAIL() << ::jpegnorm::noCorpusMessage();   \
            }                                              \
            GTEST_SKIP() << ::jpegnorm::noCorpusMessage(); \
        }                                                  \
    } while (false)

// The code lines of a failure as the one-file form prints them, one per
// line with its newline: what a parser's failure says once a driver words it.
inline std::string codeLinesOf(const Fault& fault) {
    std::string text;
    for (const CodeLine& line : fault.codes()) {
        text += line.text + "\n";
    }
    return text;
}

}  // namespace jpegnorm
