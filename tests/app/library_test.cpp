#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "jpegnorm/jpegnorm.h"
#include "test_support.h"

namespace jpegnorm {

namespace {

std::span<const std::uint8_t> spanOf(const Bytes& bytes) {
    return {bytes.data(), bytes.size()};
}

std::string joined(const std::vector<Message>& messages) {
    std::string text;
    for (const Message& m : messages) {
        text += m.text;
    }
    return text;
}

const Dropped* findKind(const Result& r, const std::string& kind) {
    for (const Dropped& d : r.dropped) {
        if (d.kind == kind) {
            return &d;
        }
    }
    return nullptr;
}

bool hasGpsPointer(const Bytes& jpeg) {
    // The tag's bytes in little-endian order inside the APP1 segment.
    const std::uint8_t pattern[] = {0x25, 0x88, 0x04, 0x00};
    return std::search(jpeg.begin(), jpeg.end(), std::begin(pattern), std::end(pattern)) !=
           jpeg.end();
}

TEST(LibraryTest, VersionMatchesTheHeader) {
    EXPECT_EQ(std::string(version()), std::to_string(kVersionMajor) + "." +
                                          std::to_string(kVersionMinor) + "." +
                                          std::to_string(kVersionPatch));
}

TEST(LibraryTest, ReportsWhatWasDropped) {
    const Result r = normalize(spanOf(cameraShapedJpeg()));
    ASSERT_TRUE(r.ok()) << joined(r.messages);
    struct Case {
        const char* kind;
        std::size_t count;
    };
    for (const Case& c : {Case{"COM", 1}, Case{"APP13", 1}, Case{"IFD1", 1}}) {
        const Dropped* d = findKind(r, c.kind);
        ASSERT_NE(d, nullptr) << c.kind;
        EXPECT_EQ(d->count, c.count) << c.kind;
        EXPECT_GT(d->bytes, 0u) << c.kind;
    }
    EXPECT_EQ(findKind(r, "GPS"), nullptr);
    EXPECT_EQ(findKind(r, "DQT"), nullptr);
    EXPECT_EQ(r.thumbnailBytes, 4u);
    EXPECT_TRUE(hasGpsPointer(r.output));
    // The output is normalised: a second pass changes nothing and drops nothing.
    const Result again = normalize(spanOf(r.output));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.output, r.output);
    EXPECT_TRUE(again.dropped.empty());
    EXPECT_EQ(again.thumbnailBytes, 0u);
}

// "COM:1:10 APP13:1:18": the dropped list as kind, count and bytes.
std::string droppedList(const Result& r) {
    std::string out;
    for (const Dropped& d : r.dropped) {
        out += (out.empty() ? "" : " ") + d.kind + ":" + std::to_string(d.count) + ":" +
               std::to_string(d.bytes);
    }
    return out;
}

// The bytes of the segments a result says went (the Exif parts aside).
std::size_t segmentBytes(const Result& r) {
    std::size_t bytes = 0;
    for (const Dropped& d : r.dropped) {
        bytes += d.kind == "IFD1" || d.kind == "GPS" ? 0 : d.bytes;
    }
    return bytes;
}

// The camera-shaped file with `segment` right after SOI.
Bytes cameraShapedWithFirst(const Bytes& segment) {
    Bytes file = cameraShapedJpeg();
    file.insert(file.begin() + 2, segment.begin(), segment.end());
    return file;
}

TEST(LibraryTest, DroppedListsEverySegmentWithItsBytesAndTheExifPartsLast) {
    const Bytes xmp =
        ByteBuilder().segment(0xE1, ByteBuilder().text("http://ns.adobe.com/xap/1.0/").u8(0));
    const Bytes app0 = ByteBuilder().segment(0xE0, ByteBuilder().text("JFIF").u8(0).fill(9, 0));
    // The comment "before" and the APP13 "Photoshop 3.0\0" of the camera-shaped
    // file take 4 + 6 and 4 + 14 bytes.
    struct Case {
        const char* name;
        Bytes input;
        std::string expected;
    };
    const Case cases[] = {
        {"camera-shaped", cameraShapedJpeg(), "COM:1:10 APP13:1:18 IFD1:1:"},
        // An XMP packet ahead of the Exif data hides nothing behind it.
        {"an XMP packet first", cameraShapedWithFirst(xmp),
         "APP1:1:" + std::to_string(xmp.size()) + " COM:1:10 APP13:1:18 IFD1:1:"},
        {"a JFIF APP0 first", cameraShapedWithFirst(app0),
         "APP0:1:" + std::to_string(app0.size()) + " COM:1:10 APP13:1:18 IFD1:1:"},
    };
    for (const Case& c : cases) {
        const Result r = normalize(spanOf(c.input));
        ASSERT_TRUE(r.ok()) << c.name << ": " << joined(r.messages);
        const std::string list = droppedList(r);
        // IFD1's bytes are the directory as the writer lays it out.
        EXPECT_EQ(list.substr(0, c.expected.size()), c.expected) << c.name;
        EXPECT_EQ(r.thumbnailBytes, 4u) << c.name;
        // The segment put first goes whole: the output is the plain file's,
        // and the bytes reported grow by exactly its size.
        const Result plain = normalize(spanOf(cameraShapedJpeg()));
        EXPECT_EQ(r.output, plain.output) << c.name;
        EXPECT_EQ(c.input.size() - segmentBytes(r), cameraShapedJpeg().size() - segmentBytes(plain))
            << c.name;
    }
}

TEST(LibraryTest, DropGpsLeavesOutTheGpsDirectoryOnlyWhenAsked) {
    Options options;
    options.dropGps = true;
    const Result r = normalize(spanOf(cameraShapedJpeg()), options);
    ASSERT_TRUE(r.ok()) << joined(r.messages);
    EXPECT_FALSE(hasGpsPointer(r.output));
    const Dropped* gps = findKind(r, "GPS");
    ASSERT_NE(gps, nullptr);
    EXPECT_EQ(gps->count, 1u);
    // The GPS IFD was 18 bytes; everything else is as without the option.
    const Result plain = normalize(spanOf(cameraShapedJpeg()));
    EXPECT_EQ(plain.output.size() - r.output.size(), 12u + 18u);
    EXPECT_TRUE(checkNormalized(spanOf(r.output), options).normalized);
    EXPECT_FALSE(checkNormalized(spanOf(plain.output), options).normalized);
    EXPECT_TRUE(checkNormalized(spanOf(plain.output)).normalized);
}

// "keepXmp dropGps": the options set, by field.
std::string chosenIn(const Options& o) {
    const std::pair<bool, const char*> fields[] = {
        {o.keepXmp, "keepXmp"},
        {o.keepIptc, "keepIptc"},
        {o.keepComment, "keepComment"},
        {o.keepThumbnail, "keepThumbnail"},
        {o.keepApp, "keepApp"},
        {o.keepRights, "keepRights"},
        {o.dropGps, "dropGps"},
        {o.dropMakerNote, "dropMakerNote"},
        {o.dropSerial, "dropSerial"},
        {o.dropOwner, "dropOwner"},
        {o.dropAll, "dropAll"},
    };
    std::string out;
    for (const auto& [set, name] : fields) {
        if (set) {
            if (!out.empty()) {
                out += ' ';
            }
            out += name;
        }
    }
    return out;
}

TEST(LibraryTest, KindListsSetTheOptionsTheyNameOrSayWhatIsWrong) {
    struct Case {
        bool keep;
        const char* list;
        bool taken;
        const char* chosen;  // with a keepApp set beforehand, which stays
        const char* reason;  // why it is refused, or the note of a list taken
    };
    const Case cases[] = {
        {true, "xmp", true, "keepXmp keepApp", ""},
        {true, "thumbnail,comment,iptc", true, "keepIptc keepComment keepThumbnail keepApp", ""},
        {true, "xmp,xmp", true, "keepXmp keepApp", ""},
        // Any case, as file name endings.
        {true, "XMP,Iptc", true, "keepXmp keepIptc keepApp", ""},
        {false, "private", true, "keepApp dropGps dropSerial dropOwner", ""},
        {false, "owner,all", true, "keepApp dropOwner dropAll", ""},
        {true, "rights", true, "keepApp keepRights", ""},
        {false, "makernote,gps", true, "keepApp dropGps dropMakerNote", ""},
        {false, "GPS", true, "keepApp dropGps", ""},
        // What is kept by default: taken, nothing changes, a note says so.
        {true, "gps", true, "keepApp", "gps is kept by default (--drop gps leaves it out)"},
        {true, "xmp,MakerNote", true, "keepXmp keepApp",
         "makernote is kept by default (--drop makernote leaves it out)"},
        {true, "gpx", false, "keepApp",
         "unknown kind 'gpx' (kinds: xmp, iptc, comment, thumbnail, app, rights)"},
        {false, "thumbnail", false, "keepApp",
         "unknown kind 'thumbnail' (kinds: gps, makernote, serial, owner, private, all)"},
        {false, "serial,,gps", false, "keepApp",
         "empty kind (kinds: gps, makernote, serial, owner, private, all)"},
        {false, "", false, "keepApp", "empty kind (kinds: gps, makernote, serial, owner, private, all)"},
        {true, "xmp,\x1b[31m", false, "keepApp",
         "unknown kind '?[31m' (kinds: xmp, iptc, comment, thumbnail, app, rights)"},
    };
    for (const Case& c : cases) {
        Options options;
        options.keepApp = true;
        std::string reason = "left from before";
        const bool taken =
            c.keep ? chooseKept(c.list, options, reason) : chooseDropped(c.list, options, reason);
        EXPECT_EQ(taken, c.taken) << c.list;
        EXPECT_EQ(chosenIn(options), c.chosen) << c.list;
        EXPECT_EQ(reason, c.reason) << c.list;
    }
}

// The listed names are the ones the choosers take, each choosing something,
// and no two choosing the same.
TEST(LibraryTest, KindNamesAreTheNamesTheChoosersTake) {
    struct Case {
        bool keep;
        std::vector<std::string> names;
        std::size_t count;
    };
    const Case cases[] = {{true, keptKindNames(), 6}, {false, droppedKindNames(), 6}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.names.size(), c.count);
        std::vector<std::string> chosen;
        for (const std::string& name : c.names) {
            Options options;
            std::string reason;
            const bool taken =
                c.keep ? chooseKept(name, options, reason) : chooseDropped(name, options, reason);
            EXPECT_TRUE(taken) << name << ": " << reason;
            chosen.push_back(chosenIn(options));
            EXPECT_FALSE(chosen.back().empty()) << name;
        }
        std::sort(chosen.begin(), chosen.end());
        EXPECT_EQ(std::adjacent_find(chosen.begin(), chosen.end()), chosen.end());
    }
}

TEST(LibraryTest, KindsKeptComeBackAndCheckJudgesByTheChoice) {
    const Bytes input = cameraShapedJpeg();
    Options keep;
    keep.keepComment = keep.keepIptc = keep.keepThumbnail = true;
    const Result r = normalize(spanOf(input), keep);
    ASSERT_TRUE(r.ok()) << joined(r.messages);
    EXPECT_EQ(droppedList(r), "");
    EXPECT_EQ(r.thumbnailBytes, 0u);
    // The comment, the APP13 and the thumbnail's bytes are there as they were.
    const std::vector<Bytes> parts = {
        ByteBuilder().segment(0xFE, ByteBuilder().text("before")),
        ByteBuilder().segment(0xED, ByteBuilder().text("Photoshop 3.0").u8(0)),
        Bytes{0xFF, 0xD8, 0xFF, 0xD9}};
    for (const Bytes& part : parts) {
        EXPECT_NE(std::search(r.output.begin(), r.output.end(), part.begin(), part.end()),
                  r.output.end());
    }
    EXPECT_TRUE(checkNormalized(spanOf(r.output), keep).normalized);
    EXPECT_FALSE(checkNormalized(spanOf(r.output)).normalized);
    // Normalised by default, the file is in the chosen form only where that
    // keeps nothing more: the default dropped what the choice keeps.
    const Result plain = normalize(spanOf(input));
    EXPECT_TRUE(checkNormalized(spanOf(plain.output), keep).normalized);
}

TEST(LibraryTest, RejectedInputReturnsItsMessagesAndPrintsNothing) {
    const Bytes gif = {'G', 'I', 'F', '8'};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Result r = normalize(spanOf(gif));
    const CheckResult c = checkNormalized(spanOf(gif));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.status, Status::Rejected);
    EXPECT_TRUE(r.output.empty());
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].kind, Message::Kind::Error);
    EXPECT_EQ(r.messages[0].text, "SOI not found!\n");
    EXPECT_EQ(c.status, Status::Rejected);
    EXPECT_FALSE(c.normalized);
    EXPECT_EQ(joined(c.messages), "SOI not found!\n");

    const Result empty = normalize({});
    EXPECT_EQ(empty.status, Status::Rejected);
}

TEST(LibraryTest, CheckTellsNormalisedFromNot) {
    const Bytes file = cameraShapedJpeg();
    const CheckResult before = checkNormalized(spanOf(file));
    ASSERT_TRUE(before.ok());
    EXPECT_FALSE(before.normalized);
    const Result r = normalize(spanOf(file));
    const CheckResult after = checkNormalized(spanOf(r.output));
    ASSERT_TRUE(after.ok());
    EXPECT_TRUE(after.normalized);
    // A comment before the Exif data is not the normalised form.
    Bytes withComment = r.output;
    const Bytes comment = ByteBuilder().segment(0xFE, ByteBuilder().text("x"));
    withComment.insert(withComment.begin() + 2, comment.begin(), comment.end());
    EXPECT_FALSE(checkNormalized(spanOf(withComment)).normalized);
}

// normalizeInto writes into the caller's block the bytes normalize returns,
// with the same report; a block too small for them is said, never overrun;
// a rejected input is rejected the same way.
TEST(LibraryTest, NormalizeIntoWritesWhatNormalizeReturns) {
    const Bytes camera = cameraShapedJpeg();
    const Result whole = normalize(spanOf(camera));
    ASSERT_TRUE(whole.ok());
    struct Case {
        const char* name;
        Bytes input;
        std::size_t room;  // bytes of the caller's block
        Status status;
        bool tooSmall;
    };
    const Case cases[] = {
        {"room for any output", camera, outputRoom(camera.size()), Status::Ok, false},
        {"room for exactly the output", camera, whole.output.size(), Status::Ok, false},
        {"one byte short", camera, whole.output.size() - 1, Status::Ok, true},
        {"no room at all", camera, 0, Status::Ok, true},
        {"not a JPEG", Bytes{'G', 'I', 'F', '8'}, 64, Status::Rejected, false},
    };
    constexpr std::uint8_t kGuard = 0xA5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The block with guard bytes behind it, which no call may touch.
        Bytes block(c.room + 16, kGuard);
        const IntoResult r =
            normalizeInto(spanOf(c.input), std::span<std::uint8_t>(block.data(), c.room));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.tooSmall, c.tooSmall);
        EXPECT_EQ(r.ok(), c.status == Status::Ok && !c.tooSmall);
        EXPECT_TRUE(std::all_of(block.begin() + static_cast<std::ptrdiff_t>(c.room), block.end(),
                                [](std::uint8_t b) { return b == kGuard; }));
        if (r.ok()) {
            EXPECT_EQ(Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(r.size)),
                      whole.output);
            ASSERT_EQ(r.dropped.size(), whole.dropped.size());
            for (std::size_t i = 0; i < r.dropped.size(); ++i) {
                EXPECT_EQ(r.dropped[i].kind, whole.dropped[i].kind);
                EXPECT_EQ(r.dropped[i].bytes, whole.dropped[i].bytes);
            }
            EXPECT_EQ(r.thumbnailBytes, whole.thumbnailBytes);
            EXPECT_EQ(joined(r.messages), joined(whole.messages));
        }
        if (c.status == Status::Rejected) {
            EXPECT_EQ(joined(r.messages), "SOI not found!\n");
        }
    }
}

// The library writes exactly the bytes the command writes, and says what
// the command says, for every corpus file.
TEST(LibraryTest, SameBytesAndMessagesAsTheCommandOnTheCorpus) {
    const std::vector<std::string> files = corpusFiles();
    if (files.empty()) {
        if (inCi()) {
            FAIL() << "no corpus at " << corpusDir();
        }
        GTEST_SKIP() << "no corpus at " << corpusDir();
    }
    TempDir dir;
    for (const std::string& file : files) {
        const std::string out = dir.file("out.jpg");
        std::remove(out.c_str());
        const ProcessResult command = runProcess({toolPath("jpegnorm"), file, out});
        const Result r = normalize(spanOf(readFile(file)));
        EXPECT_EQ(static_cast<int>(r.status), command.status) << file;
        // The command's warnings name the input; the library knows no path.
        std::string errors;
        for (const Message& m : r.messages) {
            if (m.kind == Message::Kind::Warning && m.text.rfind("warning: ", 0) == 0) {
                errors += "warning: " + file + ": " + m.text.substr(9);
            } else if (m.kind != Message::Kind::Info) {
                errors += m.text;
            }
        }
        EXPECT_EQ(errors, command.err) << file;
        if (command.status == 0) {
            EXPECT_EQ(r.output, readFile(out)) << file;
            EXPECT_TRUE(checkNormalized(spanOf(r.output)).normalized) << file;
        }
    }
}

// Many threads at once, each on its own buffers: every result is the one a
// lone call gives, and each call's messages are its own.
TEST(LibraryTest, ConcurrentCallsGiveTheResultsOfLoneCalls) {
    std::vector<Bytes> inputs = {cameraShapedJpeg(), {'G', 'I', 'F', '8'}, minimalFrameHeader()};
    for (const std::string& file : corpusFiles()) {
        if (inputs.size() >= 12) {
            break;
        }
        inputs.push_back(readFile(file));
    }
    std::vector<Result> expected;
    for (const Bytes& input : inputs) {
        expected.push_back(normalize(spanOf(input)));
    }
    constexpr int kThreads = 8;
    constexpr int kRounds = 4;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t i = 0; i < inputs.size(); ++i) {
                    const std::size_t k = (i + static_cast<std::size_t>(t)) % inputs.size();
                    const Result r = normalize(spanOf(inputs[k]));
                    if (r.status != expected[k].status || r.output != expected[k].output ||
                        joined(r.messages) != joined(expected[k].messages) ||
                        r.dropped.size() != expected[k].dropped.size()) {
                        ++mismatches[static_cast<std::size_t>(t)];
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
    }
}

}  // namespace

}  // namespace jpegnorm
