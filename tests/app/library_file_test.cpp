// normalizeFile: the command's one-file run as a call. Its outputs are the
// byte call's, its statuses the command's; what it promises about the files
// around it is tested door by door in run_promises_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <span>

#include "jpegnorm/files.h"
#include "jpegnorm/jpegnorm.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

Bytes normalized(const Bytes& input) {
    const Result r = normalize(std::span<const std::uint8_t>(input.data(), input.size()));
    EXPECT_TRUE(r.ok());
    return r.output;
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

}  // namespace

// Each case: what stands at the input and at the output before the call,
// and what the call returns and leaves there.
TEST(LibraryFileTest, OutcomesAsTheCommandsStatuses) {
    const Bytes camera = cameraShapedJpeg();
    const Bytes done = normalized(camera);
    Bytes other = cameraShapedJpeg();
    other.insert(other.end() - 2, 64, 0x11);  // another photo: other scan data
    // An earlier output of `camera` with a comment more: the same scans.
    Bytes earlier = done;
    earlier.insert(earlier.begin() + 2, {0xFF, 0xFE, 0x00, 0x03, 'x'});
    struct Case {
        const char* name;
        Bytes input;
        bool inPlace;
        bool haveOutput;
        Bytes output;  // before the call
        bool force;
        Status status;
        bool written;
        Bytes after;  // at the output after the call
    };
    const Case cases[] = {
        {"new output", camera, false, false, {}, false, Status::Ok, true, done},
        {"in place", camera, true, false, {}, false, Status::Ok, true, done},
        {"in place, normalised already", done, true, false, {}, false, Status::Ok, false, done},
        {"over an earlier output", camera, false, true, earlier, false, Status::Ok, true, done},
        {"over an empty file", camera, false, true, {}, false, Status::Ok, true, done},
        {"over another photo", camera, false, true, other, false, Status::NotWritten, false, other},
        {"over another photo, forced", camera, false, true, other, true, Status::Ok, true, done},
        {"over a file that is no JPEG",
         camera,
         false,
         true,
         {'G', 'I', 'F'},
         false,
         Status::NotWritten,
         false,
         {'G', 'I', 'F'}},
        {"rejected input",
         {'G', 'I', 'F', '8'},
         false,
         true,
         earlier,
         false,
         Status::Rejected,
         false,
         earlier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string in = dir.file("in.jpg");
        const std::string out = c.inPlace ? in : dir.file("out.jpg");
        writeFile(in, c.input);
        if (c.haveOutput) {
            writeFile(out, c.output);
        }
        const ino_t inode = statOf(in).st_ino;
        FileOptions file;
        file.force = c.force;
        const Result r = normalizeFile(in, out, Options{}, file);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.written, c.written);
        EXPECT_TRUE(r.output.empty());
        EXPECT_EQ(readFile(out), c.after);
        EXPECT_EQ(r.bytesIn, c.status == Status::Ok ? c.input.size() : r.bytesIn);
        if (c.status == Status::Ok) {
            EXPECT_EQ(r.bytesOut, c.after.size());
        }
        if (c.inPlace && !c.written) {
            EXPECT_EQ(statOf(in).st_ino, inode);  // left alone, not rewritten
        }
        if (c.status == Status::NotWritten) {
            ASSERT_EQ(r.messages.size(), 1u);
            EXPECT_EQ(r.messages[0].text, "output '" + out +
                                              "' is not an output of this input; it was not "
                                              "replaced (-f, --force replaces it)\n");
        }
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names.size(), c.inPlace ? 1u : 2u) << "a temporary file is left";
    }
}

// The report is the byte call's: what was dropped, the thumbnail's size, and
// warnings that name the input; a missing input says why, as the command.
TEST(LibraryFileTest, ReportsAsTheByteCall) {
    TempDir dir;
    const Bytes camera = cameraShapedJpeg();
    writeFile(dir.file("in.jpg"), camera);
    const Result bytes = normalize(std::span<const std::uint8_t>(camera.data(), camera.size()));
    const Result file = normalizeFile(dir.file("in.jpg"), dir.file("out.jpg"));
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(file.dropped.size(), bytes.dropped.size());
    for (std::size_t i = 0; i < bytes.dropped.size(); ++i) {
        EXPECT_EQ(file.dropped[i].kind, bytes.dropped[i].kind);
        EXPECT_EQ(file.dropped[i].count, bytes.dropped[i].count);
        EXPECT_EQ(file.dropped[i].bytes, bytes.dropped[i].bytes);
    }
    EXPECT_EQ(file.thumbnailBytes, bytes.thumbnailBytes);
    EXPECT_EQ(file.bytesOut, bytes.output.size());
    EXPECT_EQ(bytes.bytesIn, camera.size());
    EXPECT_EQ(bytes.bytesOut, bytes.output.size());

    const Result missing = normalizeFile(dir.file("missing.jpg"), dir.file("o2.jpg"));
    EXPECT_EQ(missing.status, Status::Unreadable);
    ASSERT_EQ(missing.messages.size(), 2u);
    EXPECT_EQ(missing.messages[0].text, "Error(1)!\n");
    EXPECT_EQ(missing.messages[1].text, "cannot open input: No such file or directory\n");
    EXPECT_FALSE(fileExists(dir.file("o2.jpg")));

    // "-" is a file's name to the library, not a standard stream.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const Result dash = normalizeFile("in.jpg", "-");
    std::filesystem::current_path(before);
    EXPECT_TRUE(dash.ok());
    EXPECT_EQ(readFile(dir.file("-")), bytes.output);
}

}  // namespace jpegnorm
