// normalizeFile and normalizeBatch: the command's one-file run and batch as
// calls. Its outputs are the
// byte call's, its statuses the command's; what it promises about the files
// around it is tested door by door in run_promises_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <span>
#include <thread>

#include "jpegnorm/files.h"
#include "jpegnorm/jpegnorm.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

// Runs the byte call on a whole buffer and hands back its output as the expected bytes for the
// file tests. The check is an EXPECT, so a failure is recorded but the caller goes on with
// whatever output came back.
Bytes normalized(const Bytes& input) {
    const Result r = normalize(std::span<const std::uint8_t>(input.data(), input.size()));
    EXPECT_TRUE(r.ok());
    return r.output;
}

// The return type needs the word `struct`, because the function ::stat hides the type of the same
// name. The braces zero the result, so after a failed call the fields read 0 rather than stack
// garbage.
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
    // Inserting two bytes before the end keeps the closing EOI marker last, and 0x11 is not 0xFF,
    // so the 64 bytes start no marker and lengthen the scan data.
    other.insert(other.end() - 2, 64, 0x11);  // another photo: other scan data
    // An earlier output of `camera` with a comment more: the same scans.
    Bytes earlier = done;
    // Placed right after the two bytes of SOI. The length field 0x0003 counts its own two bytes
    // and the one of text, so the whole segment takes 5 bytes.
    earlier.insert(earlier.begin() + 2, {0xFF, 0xFE, 0x00, 0x03, 'x'});
    struct Case {
        const char* name;
        Bytes input;
        bool inPlace;
        // Tells no file at the output from an empty one: "new output" and "over an empty file"
        // both have an empty `output`, and only the second writes it to disk.
        bool haveOutput;
        Bytes output;  // before the call
        bool force;
        Status status;
        bool written;
        Bytes after;  // at the output after the call
    };
    // Status and `written` vary separately: an input already normalised is Ok with nothing
    // written. In the rejected case the output is an earlier one that a good input could have
    // replaced, and it still has to stay.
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
        // Taken before the call, since a file put in place by a rename would carry another inode
        // number.
        const ino_t inode = statOf(in).st_ino;
        FileOptions file;
        file.force = c.force;
        const Result r = normalizeFile(in, out, Options{}, file);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.written, c.written);
        // The bytes go to the file alone; the result's buffer stays empty even on success.
        EXPECT_TRUE(r.output.empty());
        EXPECT_EQ(readFile(out), c.after);
        // For a status other than Ok the value is compared with itself, so bytesIn is pinned for
        // successful calls only.
        EXPECT_EQ(r.bytesIn, c.status == Status::Ok ? c.input.size() : r.bytesIn);
        if (c.status == Status::Ok) {
            // Holds also where nothing was written: the size is then that of the normalised file
            // already there.
            EXPECT_EQ(r.bytesOut, c.after.size());
        }
        if (c.inPlace && !c.written) {
            EXPECT_EQ(statOf(in).st_ino, inode);  // left alone, not rewritten
        }
        if (c.status == Status::NotWritten) {
            // An ASSERT, because the next check indexes the list and must not run on an empty one.
            ASSERT_EQ(r.messages.size(), 1u);
            EXPECT_EQ(r.messages[0].text, "output '" + out +
                                              "' is not an output of this input; it was not "
                                              "replaced (-f, --force replaces it)\n");
        }
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        // In place, input and output are one file. In the other cases both stand afterwards, as
        // the output was either there before or written by the call, so a third name could only be
        // a leftover.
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
    // The sizes must agree before the loop, which indexes both lists by the same i.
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
    // A failed read must not leave an empty output behind.
    EXPECT_FALSE(fileExists(dir.file("o2.jpg")));

    // "-" is a file's name to the library, not a standard stream.
    const std::filesystem::path before = std::filesystem::current_path();
    // The name has to be exactly "-", so the call needs the directory as its working directory.
    // That setting belongs to the whole process, so it is put back before the checks and before
    // `dir` goes away.
    std::filesystem::current_path(dir.path());
    const Result dash = normalizeFile("in.jpg", "-");
    std::filesystem::current_path(before);
    EXPECT_TRUE(dash.ok());
    EXPECT_EQ(readFile(dir.file("-")), bytes.output);
}

}  // namespace jpegnorm

namespace jpegnorm {

namespace {

// Lists one directory without descending. The iterator gives entries in no set order, hence the
// sort.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// normalizeBatch reports each file as the command's --json does, in the
// order of the items, with the command's statuses and totals; every mode.
TEST(LibraryBatchTest, ReportsEachFileAsTheCommandsJson) {
    const Bytes camera = cameraShapedJpeg();
    const Bytes done = normalized(camera);
    struct Case {
        const char* name;
        BatchOptions::Mode mode;
        int status;
        std::vector<std::string> results;  // a.jpg, b.jpg (a hard link of a), bad.jpg, c.jpg
        std::size_t written;
        std::size_t unchanged;
    };
    // The four files split into written, unchanged and rejected. In place, the hard link reported
    // as "same-file" counts as written: 2 + 1 + 1 = 4. Into a directory, c.jpg is written although
    // it is normalised already, so unchanged is 0. In check mode two files would change, which
    // count in neither total, and the status is 4 despite the rejected file.
    const Case cases[] = {
        {"in place",
         BatchOptions::Mode::InPlace,
         2,
         {"written", "same-file", "rejected", "unchanged"},
         2,
         1},
        {"into a directory",
         BatchOptions::Mode::OutputDirectory,
         2,
         {"written", "written", "rejected", "written"},
         3,
         0},
        {"check",
         BatchOptions::Mode::Check,
         4,
         {"would change", "would change", "rejected", "unchanged"},
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directories(dir.file("lib"));
        writeFile(dir.file("lib/a.jpg"), camera);
        // The link needs a.jpg to exist. From here on a.jpg and b.jpg are two names of one inode.
        ASSERT_EQ(::link(dir.file("lib/a.jpg").c_str(), dir.file("lib/b.jpg").c_str()), 0);
        writeFile(dir.file("lib/bad.jpg"), {'G', 'I', 'F', '8'});
        writeFile(dir.file("lib/c.jpg"), done);
        // Not counted: the batch has to report 4 files, not 5.
        writeFile(dir.file("lib/notes.txt"), {'x'});
        BatchOptions options;
        options.mode = c.mode;
        options.outputDirectory = dir.file("out");
        options.recursive = true;
        // With several jobs files may finish out of order, so the order checked below has to come
        // from the batch itself.
        options.jobs = 3;
        std::vector<FileReport> reports;
        BatchCallbacks callbacks;
        callbacks.file = [&](const FileReport& report) {
            // Appends without a lock, so the test relies on the calls to this callback not
            // overlapping.
            reports.push_back(report);
            return true;
        };
        const BatchResult result = normalizeBatch({dir.file("lib")}, options, callbacks);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.files, 4u);
        EXPECT_EQ(result.written, c.written);
        EXPECT_EQ(result.unchanged, c.unchanged);
        EXPECT_EQ(result.rejected, 1u);
        EXPECT_EQ(result.notStarted, 0u);
        ASSERT_EQ(reports.size(), 4u);
        const char* names[] = {"a.jpg", "b.jpg", "bad.jpg", "c.jpg"};
        for (std::size_t i = 0; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].input, dir.file("lib/") + names[i]);
            EXPECT_EQ(reports[i].result, c.results[i]) << names[i];
        }
        EXPECT_EQ(reports[2].status, 2);
        ASSERT_FALSE(reports[2].messages.empty());
        EXPECT_EQ(reports[2].messages[0].text, "SOI not found!\n");
        if (c.mode == BatchOptions::Mode::OutputDirectory) {
            // The path below the given directory is kept, not the directory's own name: lib/a.jpg
            // becomes out/a.jpg.
            EXPECT_EQ(reports[0].output, dir.file("out/a.jpg"));
            EXPECT_EQ(readFile(dir.file("out/b.jpg")), done);
        } else if (c.mode == BatchOptions::Mode::InPlace) {
            EXPECT_EQ(readFile(dir.file("lib/a.jpg")), done);
            // Still 2, so the rewrite kept both names on one file. Replacing a.jpg alone by a
            // rename would leave b.jpg with the old bytes and a count of 1.
            EXPECT_EQ(std::filesystem::hard_link_count(dir.file("lib/a.jpg")), 2u);
            EXPECT_EQ(readFile(dir.file("lib/b.jpg")), done);
        } else {
            EXPECT_TRUE(reports[0].output.empty());
            EXPECT_EQ(readFile(dir.file("lib/a.jpg")), camera);
        }
    }
}

// A callback that returns false stops the batch: the files under way are
// finished, no other is started, and the totals say how many were not. The
// file callback and the progress callback alike.
TEST(LibraryBatchTest, ACallbackStopsTheBatch) {
    Bytes large = cameraShapedJpeg();
    // 4u << 20 is 4,194,304 bytes of scan data ahead of EOI. The limits below need the batch to be
    // still under way when a callback says stop, so the files must not be trivial.
    large.insert(large.end() - 2, 4u << 20, 0x55);
    const Bytes expected = normalized(large);
    for (const bool byProgress : {false, true}) {
        SCOPED_TRACE(byProgress ? "progress" : "file");
        TempDir dir;
        std::vector<std::filesystem::path> paths;
        for (int i = 0; i < 30; ++i) {
            paths.push_back(dir.file(std::string("p").append(std::to_string(i)).append(".jpg")));
            writeFile(paths.back(), large);
        }
        BatchOptions options;
        options.jobs = 1;
        std::size_t files = 0;
        std::size_t ticks = 0;
        BatchCallbacks callbacks;
        // The increment comes first, so reports are counted in both runs. In the file run the
        // third one returns false (3 < 3); in the progress run byProgress makes the answer true
        // throughout.
        callbacks.file = [&](const FileReport&) { return ++files < 3 || byProgress; };
        if (byProgress) {
            callbacks.progress = [&](const BatchProgress& p) {
                EXPECT_EQ(p.total, paths.size());
                EXPECT_LE(p.done, p.total);
                // The first tick lets the batch go on, the second stops it.
                return ++ticks < 2;
            };
        }
        const BatchResult result = normalizeBatch(paths, options, callbacks);
        EXPECT_EQ(result.status, 3);
        EXPECT_GT(result.notStarted, 15u);
        // A file that was started is reported even when the stop came meanwhile, so reports and
        // files not started add up to all 30.
        EXPECT_EQ(result.notStarted + files, paths.size());
        std::size_t written = 0;
        for (const std::filesystem::path& path : paths) {
            const Bytes now = readFile(path);
            // Each file is either untouched or complete; a stop must not leave one half written.
            EXPECT_TRUE(now == large || now == expected) << path;
            written += now == expected;
        }
        EXPECT_LT(written, 15u);
        EXPECT_EQ(namesIn(dir.path()).size(), paths.size()) << "a temporary file is left";
    }
}

// The kind names are the ones the choosers take, and no other.
TEST(LibraryBatchTest, KindNamesAreTheChoosersOwn) {
    for (const bool kept : {true, false}) {
        const std::vector<std::string> names = kept ? keptKindNames() : droppedKindNames();
        // Compares whole vectors, so the order of the names is pinned too.
        EXPECT_EQ(names,
                  kept ? (std::vector<std::string>{"xmp", "iptc", "comment", "thumbnail", "app",
                                                   "rights"})
                       : (std::vector<std::string>{"gps", "makernote", "serial", "owner",
                                                   "private", "all"}));
        for (const std::string& name : names) {
            // Fresh options for each name, so that no choice carries over to the next.
            Options options;
            std::string reason;
            EXPECT_TRUE(kept ? chooseKept(name, options, reason)
                             : chooseDropped(name, options, reason))
                << name;
        }
        Options options;
        std::string reason;
        EXPECT_FALSE(kept ? chooseKept("nope", options, reason)
                          : chooseDropped("nope", options, reason));
    }
}

}  // namespace jpegnorm
