// The batch forms of jpegnorm, through the real executable: trees of files in
// place and into a directory, check mode, times and owners, reports, JSON
// Lines, lists of files, jobs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <span>

#include "jpegnorm/jpegnorm.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

namespace fs = std::filesystem;

// Takes the arguments by value, as the tool's path is put in front of them. The result carries the
// exit status and both output streams, which the tests compare.
ProcessResult jpegnorm(std::vector<std::string> args) {
    args.insert(args.begin(), toolPath("jpegnorm"));
    return runProcess(args);
}

// The expected output, made by the library in this process with default options, so the executable
// is held to what normalize() gives. EXPECT and not ASSERT, because a fatal assertion needs a
// function that returns void.
Bytes normalized(const Bytes& input) {
    const Result r = normalize(std::span<const std::uint8_t>(input.data(), input.size()));
    EXPECT_TRUE(r.ok());
    return r.output;
}

// Just the six signature bytes: enough for the tool to name the real format in its report, and the
// size 6 expected in the JSON test.
const Bytes kNotJpeg = {'G', 'I', 'F', '8', '9', 'a'};

// Sanitizer builds keep freed memory in quarantine and add shadow memory:
// their peak memory says nothing about the tool's.
bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    // Clang answers through __has_feature where GCC defines the macros above. The test is nested
    // because a preprocessor without __has_feature could not parse it in the same condition.
    return true;
#endif
#endif
    return false;
}

// A library to work on: files that change, one that is normalised already
// (no APP1: untouched), a file that is not JPEG, and files the walk must
// leave alone.
struct Library {
    TempDir dir;
    // Initialised from `dir`, so it has to stay declared after it: members are initialised in
    // declaration order.
    std::string root = dir.file("photos");

    Library() {
        fs::create_directories(root + "/sub/deeper");
        writeFile(root + "/a.jpg", cameraShapedJpeg());
        writeFile(root + "/sub/b.JPEG", cameraShapedJpeg());
        writeFile(root + "/sub/deeper/c.jpe", cameraShapedJpeg());
        // Has no APP1, so its expected output equals its input; the tests use it for the
        // "unchanged" results.
        writeFile(root + "/sub/plain.jpg", minimalFrameHeader());
        writeFile(root + "/fake.jpg", kNotJpeg);
        // Real JPEG data under another extension: only the name keeps it out of a walk, and --ext
        // can bring it in.
        writeFile(root + "/notes.txt", cameraShapedJpeg());
    }
    std::string path(const std::string& relative) const { return root + "/" + relative; }
};

// In the order --check prints them, since a test joins these names into the exact expected
// listing.
const std::vector<std::string> kChanging = {"a.jpg", "sub/b.JPEG", "sub/deeper/c.jpe"};

// Every entry under `dir`, relative, sorted; temporary files show up too.
std::vector<std::string> treeOf(const std::string& dir) {
    std::vector<std::string> names;
    // Directories are listed as well as files, so expected lists name "sub" and "sub/deeper" too.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        names.push_back(fs::relative(entry.path(), dir).string());
    }
    // The iterator's order is unspecified; sorting makes the lists comparable with literals and
    // with each other.
    std::sort(names.begin(), names.end());
    return names;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The walk takes five files with four outcomes: two are normalised, plain.jpg is copied as it is,
// fake.jpg is rejected and a.jpg cannot be written. The last two must not stop the others.
TEST(BatchCommandTest, OutputDirectoryMirrorsTheTreeAndGoesOnPastFailures) {
    Library library;
    const std::string out = library.dir.file("out");
    // An output that cannot be written: a directory stands where a.jpg goes.
    fs::create_directories(out + "/a.jpg");
    ProcessResult r = jpegnorm({"-r", "-o", out, library.root});
    // 2 for the rejected file, 3 for the unwritable output: the largest.
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "");
    for (const char* name : {"sub/b.JPEG", "sub/deeper/c.jpe"}) {
        EXPECT_EQ(readFile(out + "/" + name), normalized(cameraShapedJpeg())) << name;
    }
    // A file with nothing to change still gets its copy in the output directory.
    EXPECT_EQ(readFile(out + "/sub/plain.jpg"), minimalFrameHeader());
    // Here "a.jpg" is the directory made above. The rejected fake.jpg has no entry, and no
    // temporary file is left.
    EXPECT_EQ(treeOf(out), (std::vector<std::string>{"a.jpg", "sub", "sub/b.JPEG", "sub/deeper",
                                                     "sub/deeper/c.jpe", "sub/plain.jpg"}));
    EXPECT_TRUE(contains(r.err, "jpegnorm: " + library.path("fake.jpg") +
                                    ": SOI not found!: the file is a GIF image, not a JPEG file\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "jpegnorm: " + library.path("a.jpg") + ": cannot write output '" +
                                    out + "/a.jpg': Is a directory\n"))
        << r.err;
    // The inputs are untouched.
    EXPECT_EQ(readFile(library.path("a.jpg")), cameraShapedJpeg());
}

// A write that fails part-way (the file size limit, with SIGXFSZ ignored)
// leaves neither a partial output nor a temporary file, in place or not, and
// the other files are done.
TEST(BatchCommandTest, AWriteThatFailsPartWayLeavesNothingHalfWritten) {
    Library library;
    // A file that normalising changes, so that in place it is rewritten.
    Bytes big = cameraShapedJpeg();
    // Adds 256 KiB ahead of the last two bytes, so the stream keeps its ending. 0x55 cannot begin
    // a marker, as those start with 0xFF.
    big.insert(big.end() - 2, 256 * 1024, 0x55);
    writeFile(library.path("big.jpg"), big);
    const std::string out = library.dir.file("out");
    // bash counts `ulimit -f` in blocks of 1024 bytes, so files stop at 64 KiB: big.jpg crosses
    // that, a.jpg does not. An ignored signal stays ignored across exec, so the write returns an
    // error instead of killing the tool. The argument "bash" after the script fills $0, which
    // makes "$@" start at the tool's path.
    const std::string limited = "trap '' XFSZ; ulimit -f 64; exec \"$@\"";
    ProcessResult r = runProcess({"/bin/bash", "-c", limited, "bash", toolPath("jpegnorm"), "-o",
                                  out, library.path("big.jpg"), library.path("a.jpg")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "jpegnorm: " + library.path("big.jpg") + ": cannot write output"))
        << r.err;
    // Only the file that fits under the limit is there: big.jpg has left neither an output nor a
    // temporary one.
    EXPECT_EQ(treeOf(out), std::vector<std::string>{"a.jpg"});

    ProcessResult inPlace = runProcess({"/bin/bash", "-c", limited, "bash", toolPath("jpegnorm"),
                                        "-i", library.path("big.jpg"), library.path("a.jpg")});
    EXPECT_EQ(inPlace.status, 3) << inPlace.err;
    // A failed rewrite in place must leave the original bytes, because there is no other copy of
    // them.
    EXPECT_EQ(readFile(library.path("big.jpg")), big);
    EXPECT_EQ(readFile(library.path("a.jpg")), normalized(cameraShapedJpeg()));
    for (const std::string& name : treeOf(library.root)) {
        // Leftover temporaries are looked for by a leading dot, which none of the library's own
        // file names has.
        EXPECT_NE(fs::path(name).filename().string().front(), '.') << name;
    }
}

TEST(BatchCommandTest, InPlaceThenCheckFindsNothingToChange) {
    Library library;
    ProcessResult before = jpegnorm({"--check", "-r", library.root});
    EXPECT_EQ(before.status, 4) << before.err;
    std::string listed;
    for (const std::string& name : kChanging) {
        listed += library.path(name) + "\n";
    }
    // The rejected and the unchanged file are absent: standard output holds nothing but paths that
    // would change, one per line.
    EXPECT_EQ(before.out, listed);
    EXPECT_EQ(readFile(library.path("a.jpg")), cameraShapedJpeg()) << "--check wrote";

    ProcessResult run = jpegnorm({"-i", "-r", library.root});
    EXPECT_EQ(run.status, 2) << run.err;  // the rejected fake.jpg
    for (const std::string& name : kChanging) {
        EXPECT_EQ(readFile(library.path(name)), normalized(cameraShapedJpeg())) << name;
    }
    EXPECT_EQ(readFile(library.path("fake.jpg")), kNotJpeg);
    EXPECT_EQ(readFile(library.path("notes.txt")), cameraShapedJpeg());
    // The same names as before the run, so rewriting in place has added no temporary or backup
    // file.
    EXPECT_EQ(treeOf(library.root),
              (std::vector<std::string>{"a.jpg", "fake.jpg", "notes.txt", "sub", "sub/b.JPEG",
                                        "sub/deeper", "sub/deeper/c.jpe", "sub/plain.jpg"}));

    ProcessResult after = jpegnorm({"--check", "-r", library.root});
    EXPECT_EQ(after.status, 2);
    EXPECT_EQ(after.out, "");
    fs::remove(library.path("fake.jpg"));
    EXPECT_EQ(jpegnorm({"--check", "-r", library.root}).status, 0);
}

TEST(BatchCommandTest, ExtensionsAndDirectoriesWithoutRecursive) {
    Library library;
    const std::string out = library.dir.file("out");
    // The given extensions replace the default ones and match in either case: "TXT" takes
    // notes.txt, while the .jpg and .JPEG files are passed over. fake.jpg is therefore not read,
    // which is why the status is 0.
    ProcessResult r = jpegnorm({"-r", "--ext", "TXT,jpe", "-o", out, library.root});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(treeOf(out),
              (std::vector<std::string>{"notes.txt", "sub", "sub/deeper", "sub/deeper/c.jpe"}));

    // Without -r a directory is an error for that input; the others are done.
    const std::string out2 = library.dir.file("out2");
    ProcessResult flat = jpegnorm({"-o", out2, library.path("sub"), library.path("a.jpg")});
    EXPECT_EQ(flat.status, 1);
    EXPECT_TRUE(contains(flat.err, "jpegnorm: " + library.path("sub") + ": is a directory"))
        << flat.err;
    // A file named directly lands in the output directory under its bare name, without the
    // "photos" part of its path.
    EXPECT_EQ(treeOf(out2), std::vector<std::string>{"a.jpg"});
}

TEST(BatchCommandTest, RefusesAnOutputThatIsItsInputOrAnotherOutput) {
    Library library;
    // With the input's own directory as output, the path for a.jpg is the input file itself;
    // writing there would be an in-place change nobody asked for.
    ProcessResult same = jpegnorm({"-o", library.root, library.path("a.jpg")});
    EXPECT_EQ(same.status, 3);
    EXPECT_TRUE(contains(same.err, "is the input itself")) << same.err;
    EXPECT_EQ(readFile(library.path("a.jpg")), cameraShapedJpeg());

    // Same base name, other content: both inputs map to out/a.jpg, and the bytes found there tell
    // which one was written.
    writeFile(library.dir.file("a.jpg"), minimalFrameHeader());
    const std::string out = library.dir.file("out");
    ProcessResult clash = jpegnorm({"-o", out, library.path("a.jpg"), library.dir.file("a.jpg")});
    EXPECT_EQ(clash.status, 3);
    EXPECT_TRUE(contains(clash.err, "is the output of '" + library.path("a.jpg") + "' already"))
        << clash.err;
    // The first input keeps the output; the second is refused and does not overwrite it.
    EXPECT_EQ(readFile(out + "/a.jpg"), normalized(cameraShapedJpeg()));
}

TEST(BatchCommandTest, PreserveKeepsTimesAndInPlaceKeepsTheOwner) {
    Library library;
    const std::string photo = library.path("a.jpg");
    // Access time first, then modification time, as utimensat takes them. All four numbers differ,
    // so swapped times or lost nanoseconds would be noticed.
    const struct timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
    const bool root = ::geteuid() == 0;
    // Giving a file to another user takes privileges, so the owner is only set, and later checked,
    // when running as root.
    if (root) {
        ASSERT_EQ(::chown(photo.c_str(), 1234, 2345), 0);
    }
    const std::string out = library.dir.file("out");
    ASSERT_EQ(jpegnorm({"-p", "-o", out, photo}).status, 0);
    // The same run without -p, for comparison: it shows that the kept times come from the option.
    ASSERT_EQ(jpegnorm({"-o", library.dir.file("plain"), photo}).status, 0);
    // Reading the input moved its access time: set it again.
    ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
    // Runs last of the three, because it replaces the photo that the two runs before it read.
    ASSERT_EQ(jpegnorm({"-p", "-i", photo}).status, 0);
    struct stat kept, plain, inPlace;
    ASSERT_EQ(::stat((out + "/a.jpg").c_str(), &kept), 0);
    ASSERT_EQ(::stat(library.dir.file("plain/a.jpg").c_str(), &plain), 0);
    ASSERT_EQ(::stat(photo.c_str(), &inPlace), 0);
    for (const struct stat* st : {&kept, &inPlace}) {
        EXPECT_EQ(st->st_atim.tv_sec, times[0].tv_sec);
        EXPECT_EQ(st->st_atim.tv_nsec, times[0].tv_nsec);
        EXPECT_EQ(st->st_mtim.tv_sec, times[1].tv_sec);
        EXPECT_EQ(st->st_mtim.tv_nsec, times[1].tv_nsec);
    }
    // Without -p the output carries the time it was written, not the input's old one.
    EXPECT_NE(plain.st_mtim.tv_sec, times[1].tv_sec);
    // The one-file form too.
    ASSERT_EQ(jpegnorm({"-p", photo, library.dir.file("single.jpg")}).status, 0);
    struct stat single;
    ASSERT_EQ(::stat(library.dir.file("single.jpg").c_str(), &single), 0);
    // The photo is the in-place result by now, with its old times kept by -p, so times[1] is still
    // the value to expect.
    EXPECT_EQ(single.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(single.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(readFile(photo), normalized(cameraShapedJpeg()));
    if (root) {
        // Replacing a file through a new one would leave it owned by root; the tool has to hand it
        // back to the first owner.
        EXPECT_EQ(inPlace.st_uid, 1234u);
        EXPECT_EQ(inPlace.st_gid, 2345u);
    } else {
        std::cout << "not root: the owner of another user cannot be tested\n";
    }
}

// Runs python3 over the JSON Lines: each line must parse; prints one
// summary line per object.
std::string summariseJson(const std::string& lines, TempDir& dir) {
    writeFile(dir.file("lines.json"), Bytes(lines.begin(), lines.end()));
    // The fields are joined by single spaces, so an empty list shows as two spaces in a row, and
    // JSON null prints as None. The run time differs from run to run, so it is reduced to whether
    // it is at least zero, the closing True of a summary.
    const std::string script =
        "import json, sys\n"
        "for line in open(sys.argv[1], encoding='utf-8'):\n"
        "    o = json.loads(line)\n"
        "    if 'summary' in o:\n"
        "        t = o['summary']\n"
        "        left = ','.join('%s:%s:%d' % (d['name'], d['keep'], d['files'])\n"
        "                        for d in t['left_out'])\n"
        "        print('summary', t['files'], t['written'], t['unchanged'], t['would_change'],\n"
        "              t['rejected'], t['failed'], t['bytes_in'], t['bytes_out'], left,\n"
        "              t['seconds'] >= 0)\n"
        "        continue\n"

        "    kinds = ','.join('%s(%s):%d' % (d['kind'], d['name'], d['count'])\n"
        "                     for d in o['dropped'])\n"
        "    print(o['input'].rsplit('/', 1)[-1], o['status'], o['result'], o['bytes_in'],\n"
        "          o['bytes_out'], kinds, o['thumbnail_bytes'], len(o['warnings']),\n"
        "          len(o['errors']), o['output'] is None, o['reason'])\n";
    writeFile(dir.file("summary.py"), Bytes(script.begin(), script.end()));
    ProcessResult r = runProcess({"python3", dir.file("summary.py"), dir.file("lines.json")});
    // json.loads raises on a malformed line and python3 then exits with a non-zero status, so this
    // is also the check that each line parses.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(BatchCommandTest, JsonLinesSayWhatWasDone) {
    Library library;
    const std::string out = library.dir.file("out");
    ProcessResult r = jpegnorm({"--json", "--drop-gps", "-o", out, library.path("a.jpg"),
                                library.path("fake.jpg"), library.path("sub/plain.jpg")});
    EXPECT_EQ(r.status, 2);
    const std::size_t inSize = cameraShapedJpeg().size();
    // The library is given the same choice as --drop-gps, so that the expected size comes from an
    // equal run.
    Options noGps;
    noGps.dropGps = true;
    const Bytes input = cameraShapedJpeg();
    const std::size_t outSize =
        normalize(std::span<const std::uint8_t>(input.data(), input.size()), noGps).output.size();
    EXPECT_EQ(readFile(out + "/a.jpg").size(), outSize);
    // For a.jpg the tail "4 0 0 False None" reads: four thumbnail bytes, no warnings, no errors,
    // an output path, no reason. The summary's "3 2 0 0 1 0" is three files, two written, none
    // unchanged, none that would change, one rejected, none failed. The six bytes of fake.jpg
    // count in bytes_in but not in bytes_out. GPS has None as its keep word, unlike the three
    // kinds left out by default.
    EXPECT_EQ(summariseJson(r.out, library.dir),
              "a.jpg 0 written " + std::to_string(inSize) + " " + std::to_string(outSize) +
                  " COM(comment):1,APP13(IPTC):1,IFD1(thumbnail):1,GPS(GPS):1 4 0 0 False None\n"
                  "fake.jpg 2 rejected 6 None  0 0 1 False the file is a GIF image, not a "
                  "JPEG file\n"
                  "plain.jpg 0 written " +
                  std::to_string(minimalFrameHeader().size()) + " " +
                  std::to_string(minimalFrameHeader().size()) + "  0 0 0 False None\n" +
                  "summary 3 2 0 0 1 0 " +
                  std::to_string(inSize + 6 + minimalFrameHeader().size()) + " " +
                  std::to_string(outSize + minimalFrameHeader().size()) +
                  " IPTC (captions, keywords):iptc:1,thumbnails:thumbnail:1,comments:comment:1,"
                  "GPS:None:1 True\n");

    // With --check: nothing written, no output, the normalised size, and no
    // list of paths beside the objects.
    ProcessResult check =
        jpegnorm({"--json", "--check", library.path("a.jpg"), library.path("sub/plain.jpg")});
    EXPECT_EQ(check.status, 4);
    // The output is null here, so its column reads True, yet bytes_out still gives the size a real
    // run would write. GPS is not among the dropped kinds, as --drop-gps is not given this time.
    EXPECT_EQ(summariseJson(check.out, library.dir),
              "a.jpg 4 would change " + std::to_string(inSize) + " " +
                  std::to_string(normalized(input).size()) +
                  " COM(comment):1,APP13(IPTC):1,IFD1(thumbnail):1 4 0 0 True None\n"
                  "plain.jpg 0 unchanged " +
                  std::to_string(minimalFrameHeader().size()) + " " +
                  std::to_string(minimalFrameHeader().size()) + "  0 0 0 True None\n" +
                  "summary 2 0 1 1 0 0 " + std::to_string(inSize + minimalFrameHeader().size()) +
                  " " + std::to_string(normalized(input).size() + minimalFrameHeader().size()) +
                  " IPTC (captions, keywords):iptc:1,thumbnails:thumbnail:1,comments:comment:1 "
                  "True\n");
}

TEST(BatchCommandTest, FilesFromStandardInputWithNulSeparatedAwkwardNames) {
    Library library;
    // Each name breaks a careless reader: a newline would split a list read by lines, and a
    // leading space would be lost to trimming.
    const std::vector<std::string> names = {"with space.jpg", "new\nline.jpg", " lead.jpg"};
    std::string list;
    for (const std::string& name : names) {
        writeFile(library.dir.file(name), cameraShapedJpeg());
        list += library.dir.file(name);
        // Appended as a character: the string literal "\0" would count as empty and add nothing.
        list += '\0';
    }
    writeFile(library.dir.file("list"), Bytes(list.begin(), list.end()));
    const std::string out = library.dir.file("out");
    // The paths are passed as $0, $1 and $2 rather than pasted into the script, so the shell does
    // not have to parse them.
    ProcessResult r =
        runProcess({"/bin/sh", "-c", "exec \"$0\" --files-from - -0 -o \"$1\" < \"$2\"",
                    toolPath("jpegnorm"), out, library.dir.file("list")});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected = names;
    // treeOf() sorts its names, while this list is in input order, with " lead.jpg" last.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(treeOf(out), expected);
    for (const std::string& name : names) {
        EXPECT_EQ(readFile(out + "/" + name), normalized(cameraShapedJpeg())) << name;
    }
    // Check mode lists them NUL-terminated with -0.
    ProcessResult check =
        runProcess({"/bin/sh", "-c", "exec \"$0\" --check --files-from - -0 < \"$1\"",
                    toolPath("jpegnorm"), library.dir.file("list")});
    EXPECT_EQ(check.status, 4);
    // Equal to the list itself, so listed files are reported in the order given, not sorted as the
    // tree is.
    EXPECT_EQ(check.out, list);
}

// A name can never put control sequences on the terminal; UTF-8 names stay
// readable.
TEST(BatchCommandTest, ReportsEscapeControlCharactersInNames) {
    TempDir dir;
    writeFile(dir.file("bad\x1b[31m.jpg"), kNotJpeg);
    // The literal is split because a hexadecimal escape takes as many digits as follow: the "b"
    // and "e" of "ber" would be read as part of \x9c.
    writeFile(dir.file("\xc3\x9c"
                       "ber.jpg"),
              kNotJpeg);
    ProcessResult r = jpegnorm({"-r", "--check", dir.path()});
    EXPECT_EQ(r.status, 2);
    // Searches the whole of standard error, so a raw escape byte would be found in any message,
    // not just in the expected one.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_TRUE(contains(r.err, dir.file("bad\\x1b[31m.jpg") +
                                    ": SOI not found!: the file is a GIF image, not a JPEG file\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, dir.file("\xc3\x9c"
                                         "ber.jpg") +
                                    ": SOI not found!: the file is a GIF image, not a JPEG file\n"))
        << r.err;
}

TEST(BatchCommandTest, FailFastStopsAtTheFirstFailure) {
    Library library;
    const std::string out = library.dir.file("out");
    // One job makes the order certain: fake.jpg has failed before a.jpg could start. With more
    // jobs a.jpg might already be under way.
    ProcessResult r = jpegnorm(
        {"--fail-fast", "-j", "1", "-o", out, library.path("fake.jpg"), library.path("a.jpg")});
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(fileExists(out + "/a.jpg"));
    // Without it the other file is done.
    EXPECT_EQ(
        jpegnorm({"-j", "1", "-o", out, library.path("fake.jpg"), library.path("a.jpg")}).status,
        2);
    // The status is 2 both times, so only the presence of this file tells the two runs apart.
    EXPECT_TRUE(fileExists(out + "/a.jpg"));
}

TEST(BatchCommandTest, UsageErrorsBeforeAnyWork) {
    Library library;
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // Most cases name the existing a.jpg beside the faulty option, so a tool that began work
    // before checking its arguments would leave traces for the checks after the loop.
    const Case cases[] = {
        {"in place and output dir", {"-i", "-o", library.dir.file("out"), library.path("a.jpg")}},
        {"check and in place", {"--check", "-i", library.path("a.jpg")}},
        {"batch without paths", {"-i"}},
        {"-r without a batch", {"-r", library.path("a.jpg"), library.dir.file("x.jpg")}},
        {"unknown option", {"--frobnicate", library.path("a.jpg"), library.dir.file("x.jpg")}},
        {"jobs 0", {"-j", "0", "-i", library.path("a.jpg")}},
        {"empty output directory", {"-o", "", library.path("a.jpg"), library.dir.file("x.jpg")}},
        {"standard input in a batch", {"-i", "-"}},
        {"missing list", {"-i", "--files-from", library.dir.file("no-list")}},
    };
    for (const Case& c : cases) {
        ProcessResult r = jpegnorm(c.args);
        // A usage error has status 1, apart from 2 for rejected input and 3 for failed output.
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err, "") << c.name;
    }
    // Checked once after all cases: the input still has its first bytes, and none of the outputs
    // named above exists.
    EXPECT_EQ(readFile(library.path("a.jpg")), cameraShapedJpeg());
    EXPECT_FALSE(fileExists(library.dir.file("out")));
    EXPECT_FALSE(fileExists(library.dir.file("x.jpg")));
}

TEST(BatchCommandTest, VerboseAndQuiet) {
    Library library;
    const std::string out = library.dir.file("out");
    ProcessResult r = jpegnorm({"-v", "-o", out, library.path("a.jpg")});
    EXPECT_EQ(r.status, 0);
    // The file's line, then the summary (batch_report_test.cpp).
    const std::string line = "jpegnorm: " + library.path("a.jpg") + ": " +
                             std::to_string(cameraShapedJpeg().size()) + " -> " +
                             std::to_string(normalized(cameraShapedJpeg()).size()) +
                             " bytes; left out IPTC, thumbnail, comment (--keep "
                             "iptc,thumbnail,comment)\n";
    // The first line is compared exactly, including the --keep words that would bring back what
    // was left out.
    EXPECT_EQ(r.err.substr(0, line.size()), line);
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // rest begins with the text; what follows in the summary is left open.
    EXPECT_EQ(r.err.substr(line.size()).rfind("jpegnorm: 1 files: 1 written, ", 0), 0u) << r.err;
    // Not a terminal: no progress line.
    ProcessResult many = jpegnorm({"-r", "-o", library.dir.file("out2"), library.root});
    EXPECT_EQ(many.err.find('\r'), std::string::npos);
}

// On a terminal (script(1) gives the run one) a batch shows its progress on
// standard error and clears it at the end (not with -q: batch_report_test.cpp).
TEST(BatchCommandTest, ProgressLineOnlyOnATerminal) {
    if (!fs::exists("/usr/bin/script")) {
        GTEST_SKIP() << "script(1) is missing: no terminal to run on";
    }
    Library library;
    // script(1) takes the command as one string for a shell, hence the single quotes around the
    // paths.
    const std::string command =
        toolPath("jpegnorm") + " -r -o '" + library.dir.file("out") + "' '" + library.root + "'";
    // -e hands on the tool's exit status, -q drops script's own messages, and the recording goes
    // to /dev/null. Both of the tool's streams go to the one terminal, so its reports are searched
    // for in r.out.
    ProcessResult r = runProcess({"/usr/bin/script", "-qec", command, "/dev/null"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(contains(r.out, "/5 files, ")) << r.out;
    // The progress line starts a line of its own: at the start, or after a
    // note that a file finished before it showed (what the default leaves out).
    // The terminal ends each line with "\r\n": the progress line's return
    // is the first one that ends no line.
    std::size_t firstReturn = r.out.find('\r');
    // Skips returns that merely end a line. In "note\r\n\r1/5" the one at 4 is followed by a
    // newline and passed over; the one at 6 stays, with the newline at 5 before it.
    while (firstReturn != std::string::npos && r.out.compare(firstReturn, 2, "\r\n") == 0) {
        firstReturn = r.out.find('\r', firstReturn + 1);
    }
    ASSERT_NE(firstReturn, std::string::npos) << r.out;
    EXPECT_TRUE(firstReturn == 0 || r.out[firstReturn - 1] == '\n') << r.out;
    // ESC [ K erases to the end of the line, so a shorter progress text leaves no remains of a
    // longer one.
    EXPECT_TRUE(contains(r.out, " left\033[K")) << r.out;
    // The last thing on the terminal: the line cleared, or the report of the
    // rejected file after a clear.
    const std::string cleared = "\r\033[K";
    // From the last clear to the end no progress text may follow, or it would stay on the terminal
    // after the run.
    const std::size_t last = r.out.rfind(cleared);
    ASSERT_NE(last, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("/5 files, ", last), std::string::npos) << r.out;
}

// An APP1 whose TIFF byte-order mark is neither II nor MM: dropped, with a
// warning.
Bytes wrongByteOrder() {
    // The frame's own first two bytes, its SOI, are skipped below because the builder has already
    // written that marker.
    const Bytes frame = minimalFrameHeader();
    return ByteBuilder()
        .marker(0xD8)
        .segment(0xE1, ByteBuilder().text("Exif").fill(2, 0).text("XY").u16be(42).u32be(8))
        .bytes(Bytes(frame.begin() + 2, frame.end()));
}

TEST(BatchCommandTest, QuietSilencesWarningsOnly) {
    TempDir dir;
    writeFile(dir.file("odd.jpg"), wrongByteOrder());
    writeFile(dir.file("fake.jpg"), kNotJpeg);
    // The bare message, as the one-file form prints it; a batch puts "jpegnorm: <path>: " in front
    // to say which file is meant.
    const std::string warning = "Warning: Wrong endian type('XY')!!\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // A warning leaves the status at 0 and vanishes with -q; a rejection keeps status 2 and its
    // message in both forms. Only the batch form adds what the file really is.
    const Case cases[] = {
        {"one file", {dir.file("odd.jpg"), dir.file("out.jpg")}, 0, warning},
        {"one file, quiet", {"-q", dir.file("odd.jpg"), dir.file("out.jpg")}, 0, ""},
        {"one rejected file, quiet",
         {"-q", dir.file("fake.jpg"), dir.file("out.jpg")},
         2,
         "SOI not found!\n"},
        {"batch",
         {"-o", dir.file("out"), dir.file("odd.jpg")},
         0,
         "jpegnorm: " + dir.file("odd.jpg") + ": " + warning},
        {"batch, quiet",
         {"-q", "-o", dir.file("out"), dir.file("odd.jpg"), dir.file("fake.jpg")},
         2,
         "jpegnorm: " + dir.file("fake.jpg") +
             ": SOI not found!: the file is a GIF image, not a JPEG file\n"},
    };
    for (const Case& c : cases) {
        ProcessResult r = jpegnorm(c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        // Compared whole, not searched, so that one message too many also fails.
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

TEST(BatchCommandTest, StandardInputToStandardOutput) {
    TempDir dir;
    writeFile(dir.file("in.jpg"), cameraShapedJpeg());
    // The shell redirects both streams to files, so the picture does not pass through the captured
    // output and r.out is not needed.
    ProcessResult r = runProcess({"/bin/sh", "-c", "exec \"$0\" - - < \"$1\" > \"$2\"",
                                  toolPath("jpegnorm"), dir.file("in.jpg"), dir.file("out.jpg")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("out.jpg")), normalized(cameraShapedJpeg()));
}

// At most one input per job is in memory: a batch of many files needs no
// more than a few files' worth, however long it is.
TEST(BatchCommandTest, MemoryIsBoundedByTheJobsNotTheBatch) {
    TempDir dir;
    Bytes big = cameraShapedJpeg();
    constexpr std::size_t kScanBytes = 4 << 20;
    // 4 MiB of filler make the inputs large beside the tool's own needs, so holding many at once
    // would show in the peak.
    big.insert(big.end() - 2, kScanBytes, 0x55);
    constexpr int kFiles = 40;
    fs::create_directories(dir.file("in"));
    for (int i = 0; i < kFiles; ++i) {
        writeFile(dir.file("in/" + std::to_string(i) + ".jpg"), big);
    }
    constexpr long kJobs = 2;
    ProcessResult r =
        jpegnorm({"-j", std::to_string(kJobs), "-r", "-o", dir.file("out"), dir.file("in")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(treeOf(dir.file("out")).size(), static_cast<std::size_t>(kFiles));
    // Comes after the checks on status and outputs, so sanitizer builds still run those and skip
    // just the memory bound.
    if (sanitized()) {
        GTEST_SKIP() << "memory bound not checked: sanitizer builds keep freed memory";
    }
    // Each job may use one input and 8 MiB more, and the process 16 MiB: 2 * (4 + 8) + 16 is about
    // 40 MiB, while all forty inputs together come to about 160 MiB. Divided by 1024 because the
    // measured peak is in KiB.
    const long limitKib = (kJobs * (static_cast<long>(big.size()) + (8 << 20)) + (16 << 20)) / 1024;
    EXPECT_LT(r.maxRssKib, limitKib)
        << "all " << kFiles << " inputs: " << kFiles * static_cast<long>(big.size()) / 1024
        << " KiB";
    EXPECT_EQ(treeOf(dir.file("out")).size(), static_cast<std::size_t>(kFiles));
}

// Whatever the number of jobs, the same bytes.
TEST(BatchCommandTest, OneJobAndEightJobsWriteTheSameBytes) {
    std::string source = corpusDir();
    if (corpusFiles().empty()) {
        // In CI a missing corpus is a failure, since a skip there could pass unnoticed; elsewhere
        // the test is skipped.
        if (inCi()) {
            FAIL() << "no corpus at " << source;
        }
        GTEST_SKIP() << "no corpus at " << source;
    }
    TempDir dir;
    ProcessResult one = jpegnorm({"-j", "1", "-r", "-o", dir.file("one"), source});
    ProcessResult eight = jpegnorm({"-j", "8", "-r", "-o", dir.file("eight"), source});
    EXPECT_EQ(one.status, eight.status);
    // The messages must match in order as well, so reports may not come out in the order in which
    // jobs happen to finish.
    EXPECT_EQ(one.err, eight.err);
    const std::vector<std::string> files = treeOf(dir.file("one"));
    EXPECT_EQ(files, treeOf(dir.file("eight")));
    // Guards against two empty or nearly empty trees, which would compare equal and prove nothing.
    EXPECT_GT(files.size(), 20u);
    for (const std::string& file : files) {
        // treeOf() names directories too, and those have no bytes to compare.
        if (fs::is_regular_file(dir.file("one/" + file))) {
            EXPECT_EQ(readFile(dir.file("one/" + file)), readFile(dir.file("eight/" + file)))
                << file;
        }
    }
}

}  // namespace

}  // namespace jpegnorm
