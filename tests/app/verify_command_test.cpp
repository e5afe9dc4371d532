// --verify through the command: every shape an encoder makes is written only
// when each of its pictures decodes the same after normalising; an output
// that would change a picture (made so here by a test-only alteration of
// the output) or an input the decoder cannot read is not written, and in
// place the input stays as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/output_verification.h"
#include "jpegnorm/jpegnorm.h"
#include "picture_shapes.h"
#include "test_support.h"

namespace jpegnorm {
namespace {

// Puts the tool's path in front as argv[0], so a test lists just the options and files. No
// alteration is applied on this path, which is why the alteration test takes its reference output
// from here.
ProcessResult jpegnorm(std::vector<std::string> args) {
    args.insert(args.begin(), toolPath("jpegnorm"));
    return runProcess(args);
}

// The command run in a child of the test process with `alteration` applied
// to every output made for verification; its status and standard output.
struct AlteredRun {
    int status = -1;
    std::string out;
};
// Forks, sends the child's standard output to a file and its errors to /dev/null, and sets the
// alterations in the child alone, so they end with it and the test process keeps none. A null
// alteration leaves that kind of change out.
AlteredRun runAltered(OutputAlteration alteration, std::vector<std::string> args,
                      WrittenFileAlteration written = nullptr) {
    // A directory apart from the test's own: AFaultInTheWrittenBytesIsCaught counts the entries
    // beside its input, and the captured output must not be among them.
    TempDir dir;
    const std::string outPath = dir.file("stdout");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(out, 1);
        ::dup2(devnull, 2);
        setOutputAlterationForTests(alteration);
        setWrittenFileAlterationForTests(written);
        args.insert(args.begin(), "jpegnorm");
        // The pointers lead into the strings of `args`, so the loop takes them by reference and
        // `args` must not change again before the command returns.
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        // The array ends in a null pointer, as for main; argc is args.size(), which does not count
        // it.
        argv.push_back(nullptr);
        // Called as a function, not through exec: a new program image would lose the alterations
        // set just above.
        const int status = runNormalizeCommand(static_cast<int>(args.size()), argv.data());
        // _exit does not flush stdio, so text still in the buffer would be missing from the file
        // the parent reads.
        std::fflush(stdout);
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    AlteredRun run;
    // A child ended by a signal gives 128 plus its number, for example 139 for SIGSEGV (11), so a
    // crash shows as a failed status instead of being read as an exit code.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const Bytes out = readFile(outPath);
    run.out.assign(out.begin(), out.end());
    return run;
}

void requireTools() {
    // In CI the skip is never taken, so a build there without TurboJPEG fails at the assertion
    // below instead of passing unnoticed.
    if (!inCi() && (!verifyAvailable() || checkerPath("cjpeg").empty())) {
        GTEST_SKIP() << "needs TurboJPEG (libturbojpeg0-dev) and cjpeg (libjpeg-turbo-progs)";
    }
    ASSERT_TRUE(verifyAvailable()) << "CI builds with TurboJPEG";
}

// A 96 by 64 picture from cjpeg with camera metadata added, which gives normalising something to
// change. The empty optional is handed on when cjpeg gives no file, and the test that asked for
// the picture reports it.
std::optional<Bytes> camera(std::vector<std::string> options) {
    std::optional<Bytes> jpeg = shapes::cjpeg(96, 64, options);
    if (!jpeg) {
        return std::nullopt;
    }
    return shapes::withCameraMetadata(*jpeg);
}

// T.81 B.2.2: the frame marker `code` and, after it, P set to `precision`.
Bytes withFrame(Bytes file, std::uint8_t code, std::uint8_t precision) {
    // Finds the first baseline or extended sequential frame header. From the 0xFF at i, the code
    // is at i + 1, the two length bytes at i + 2 and i + 3, and P at i + 4, which is why the loop
    // stops four bytes early. The scan data stays as it was encoded, and a file without such a
    // header comes back unchanged.
    for (std::size_t i = 0; i + 4 < file.size(); ++i) {
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC1)) {
            file[i + 1] = code;
            file[i + 4] = precision;
            break;
        }
    }
    return file;
}

// One row of the table below: how to make the file, and what each of the two proofs must say of
// it. The structural fields have defaults because they are the same in each row, whatever the
// pixel proof can do.
struct Shape {
    const char* name;
    // Called once for each proof, so no run sees a file that an earlier run has rewritten in
    // place.
    std::function<std::optional<Bytes>()> make;
    int status;            // with --verify=pixels
    // The bare JSON word as verifiedOf cuts it out: "null" goes with kExitNotVerifiable, where the
    // pictures could not be compared and so are neither proved nor refuted.
    const char* verified;  // its --json value
    // With --verify, the structural proof: it needs no decoder, so frames
    // libjpeg-turbo cannot decode are proved too.
    int structureStatus = kExitOk;
    const char* structureVerified = "true";
    bool changes = true;  // normalising changes the file's bytes
};

// The rows built with withFrame are those the pixel proof must refuse; the others must pass both
// proofs.
std::vector<Shape> shapesOfEncoders() {
    return {
        {"baseline", [] { return camera({}); }, kExitOk, "true"},
        {"progressive", [] { return camera({"-progressive"}); }, kExitOk, "true"},
        {"arithmetic-coded", [] { return camera({"-arithmetic"}); }, kExitOk, "true"},
        {"grey", [] { return camera({"-grayscale"}); }, kExitOk, "true"},
        {"a sampling TurboJPEG names none",
         [] {
             // Each component has its own factors and the largest are 2 across and 2 down, so no
             // component, not even the first, is stored at full resolution.
             return camera({"-sample", "1x1,2x1,1x2"});
         },
         kExitOk, "true"},
        {"CMYK",
         [] {
             std::optional<Bytes> file = shapes::fourComponents(40, 24, true);
             return file ? std::optional<Bytes>(shapes::withCameraMetadata(*file)) : std::nullopt;
         },
         kExitOk, "true"},
        {"YCCK",
         [] {
             std::optional<Bytes> file = shapes::fourComponents(40, 24, false);
             return file ? std::optional<Bytes>(shapes::withCameraMetadata(*file)) : std::nullopt;
         },
         kExitOk, "true"},
        {"cut short in its scan data",
         [] {
             std::optional<Bytes> file = camera({});
             if (file) {
                 // Takes off the last 200 bytes, the EOI marker with them. Both proofs must still
                 // succeed: a truncated picture has to stay the same, not to be complete.
                 file->resize(file->size() - 200);
             }
             return file;
         },
         kExitOk, "true"},
        {"12-bit",
         [] {
             // 0xC1 is the extended sequential frame, which may have 12-bit samples; baseline
             // (0xC0) may not.
             std::optional<Bytes> file = camera({});
             return file ? std::optional<Bytes>(withFrame(*file, 0xC1, 12)) : std::nullopt;
         },
         kExitNotVerifiable, "null"},
        {"12-bit, which normalising leaves as it is (no Exif data)",
         [] {
             // No camera metadata here, so the output equals the input, and still the pixel proof
             // must answer "not verifiable" instead of taking equal bytes as proof.
             std::optional<Bytes> file = shapes::cjpeg(96, 64, {});
             return file ? std::optional<Bytes>(withFrame(*file, 0xC1, 12)) : std::nullopt;
         },
         kExitNotVerifiable, "null", kExitOk, "true", false},
        {"lossless",
         [] {
             std::optional<Bytes> file = camera({});
             return file ? std::optional<Bytes>(withFrame(*file, 0xC3, 8)) : std::nullopt;
         },
         kExitNotVerifiable, "null"},
    };
}

// Takes the value from behind the first key up to the next comma or brace, so "verified":true,…
// gives true. A line without the key gives an empty string, which is how the test sees that a run
// without --verify says nothing of it.
std::string verifiedOf(const std::string& json) {
    const std::string key = "\"verified\":";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + key.size();
    return json.substr(start, json.find_first_of(",}", start) - start);
}

// The key takes in the opening quote of the value, so the text ends at the next quote:
// "proof":"pixels" gives pixels. Without the key the result is empty.
std::string proofOf(const std::string& json) {
    const std::string key = "\"proof\":\"";
    const std::size_t at = json.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + key.size();
    return json.substr(start, json.find('"', start) - start);
}

struct Proof {
    const char* option;
    const char* name;  // as the --json line says it
};
// Plain --verify is the structural proof; decoding has to be asked for with =pixels.
const Proof kProofs[] = {{"--verify", "structure"}, {"--verify=pixels", "pixels"}};

TEST(VerifyCommandTest, EachShapeIsWrittenOnlyWhenItsPicturesAreProved) {
    requireTools();
    for (const Shape& shape : shapesOfEncoders()) {
        for (const Proof& proof : kProofs) {
            // Made a std::string so that the characters are compared, not two pointers.
            const bool pixels = std::string(proof.name) == "pixels";
            const int status = pixels ? shape.status : shape.structureStatus;
            const std::string verified = pixels ? shape.verified : shape.structureVerified;
            const std::string name = std::string(shape.name) + " (" + proof.option + ")";
            const std::optional<Bytes> input = shape.make();
            ASSERT_TRUE(input) << name << ": the fixture cannot be made";
            TempDir dir;
            const std::string in = dir.file("in.jpg");
            writeFile(in, *input);

            // One file, to a new output.
            const ProcessResult one = jpegnorm({proof.option, in, dir.file("out.jpg")});
            EXPECT_EQ(one.status, status) << name << ": " << one.err;
            // Holds both ways: the output must exist after success and must be absent after any
            // other status.
            EXPECT_EQ(fileExists(dir.file("out.jpg")), status == kExitOk) << name;

            // In place, with the report.
            const ProcessResult batch = jpegnorm({proof.option, "--json", "-i", in});
            EXPECT_EQ(batch.status, status) << name << ": " << batch.err;
            EXPECT_EQ(verifiedOf(batch.out), verified) << name << ": " << batch.out;
            EXPECT_EQ(proofOf(batch.out), proof.name) << name << ": " << batch.out;
            if (status == kExitOk) {
                // Compares two truths: the bytes differ exactly when the row says that normalising
                // changes them.
                EXPECT_EQ(readFile(in) != *input, shape.changes)
                    << name << ": normalising changes these bytes";
                EXPECT_EQ(readFile(in), readFile(dir.file("out.jpg"))) << name;
                // The pair made is proved again without writing, by the same proof.
                const std::string original = dir.file("original.jpg");
                // Written again from memory, because the in-place run has replaced in.jpg and the
                // pair needs the file from before.
                writeFile(original, *input);
                const ProcessResult pair =
                    jpegnorm({proof.option, "--json", "--verify-pair", original, in});
                EXPECT_EQ(pair.status, kExitOk) << name << ": " << pair.err;
                EXPECT_EQ(verifiedOf(pair.out), "true") << name << ": " << pair.out;
                EXPECT_EQ(proofOf(pair.out), proof.name) << name << ": " << pair.out;
                EXPECT_EQ(readFile(original), *input) << name;
            } else {
                EXPECT_EQ(readFile(in), *input) << name << ": the input must stay as it was";
            }

            // Without --verify every shape is normalised, and nothing says "verified".
            const ProcessResult plain =
                jpegnorm({"--json", "-o", dir.file("plain"), dir.file("in.jpg")});
            // By now in.jpg holds the normalised bytes if the proof succeeded and the first input
            // if it was refused; both must be accepted.
            EXPECT_EQ(plain.status, kExitOk) << name << ": " << plain.err;
            EXPECT_EQ(verifiedOf(plain.out), "") << name;
            EXPECT_EQ(proofOf(plain.out), "") << name;
        }
    }
}

// The alterations a faulty normaliser could make; each one changes a picture.
void changeScanByte(std::vector<std::uint8_t>& output) {
    // Starts 40 bytes into the scan and moves on past bytes that cannot be changed without
    // disturbing the markers: 0xFE would become 0xFF, 0xFF would become 0xFE, and a byte after
    // 0xFF is a stuffed zero or a marker code.
    std::size_t at = shapes::firstScanByte(output) + 40;
    while (at + 1 < output.size() && (output[at] >= 0xFE || output[at - 1] == 0xFF)) {
        ++at;
    }
    // Flips the lowest bit, for example 0x5A to 0x5B, so the file's length and its segments stay
    // as they are.
    output[at] ^= 0x01;
}
void changeQuantisationStep(std::vector<std::uint8_t>& output) {
    // In FF DB 00 43 00 Q0 the length is at i + 2 and i + 3, the precision and table number at i +
    // 4, and the first step at i + 5. Just the first table is changed.
    for (std::size_t i = 0; i + 6 < output.size(); ++i) {
        if (output[i] == 0xFF && output[i + 1] == 0xDB) {
            output[i + 5] = static_cast<std::uint8_t>(output[i + 5] + 1);  // Pq|Tq, then Q0
            return;
        }
    }
}
// The further image is the last one in the file: a byte in the middle of its
// scan data (the last bits of a scan may be padding, which decodes to nothing).
void changeLastImagesScan(std::vector<std::uint8_t>& output) {
    // Searches backwards from the last place where two bytes fit, so the first SOS met is that of
    // the last scan.
    std::size_t sos = output.size() - 2;
    while (sos > 0 && !(output[sos] == 0xFF && output[sos + 1] == 0xDA)) {
        --sos;
    }
    // The header length counts its own two bytes, so SOS + 2 + length is the first scan byte. With
    // three components the length is 12, which puts the start at SOS + 14 + 16 = SOS + 30.
    std::size_t at = sos + 2 + (static_cast<std::size_t>(output[sos + 2]) << 8 | output[sos + 3]) + 16;
    while (at + 1 < output.size() && (output[at] >= 0xFE || output[at - 1] == 0xFF)) {
        ++at;
    }
    output[at] ^= 0x01;
}

TEST(VerifyCommandTest, AnOutputThatWouldChangeAPictureIsNotWritten) {
    requireTools();
    const std::optional<Bytes> primary = camera({});
    const std::optional<Bytes> further = shapes::cjpeg(32, 16, {});
    ASSERT_TRUE(primary && further);
    struct Case {
        const char* name;
        OutputAlteration alteration;
        Bytes input;
        // The index the JSON line must report: 0 for the primary picture, 1 for the one appended
        // behind it.
        std::size_t image;
    };
    const std::vector<Case> cases = {
        {"a scan byte", changeScanByte, *primary, 0},
        {"a quantisation table entry", changeQuantisationStep, *primary, 0},
        {"a scan byte of a further image", changeLastImagesScan, concat({*primary, *further}), 1},
    };
    for (const Case& c : cases) {
        for (const Proof& proof : kProofs) {
            TempDir dir;
            const std::string in = dir.file("in.jpg");
            writeFile(in, c.input);

            const AlteredRun inPlace = runAltered(c.alteration, {proof.option, "--json", "-i", in});
            EXPECT_EQ(inPlace.status, kExitPictureChanged) << c.name << ": " << inPlace.out;
            EXPECT_EQ(readFile(in), c.input) << c.name << ": the input must stay as it was";
            EXPECT_EQ(verifiedOf(inPlace.out), "false") << c.name << ": " << inPlace.out;
            EXPECT_NE(inPlace.out.find("\"image\":" + std::to_string(c.image)), std::string::npos)
                << c.name << ": " << inPlace.out;
            EXPECT_NE(inPlace.out.find("\"result\":\"picture would change\""), std::string::npos)
                << c.name << ": " << inPlace.out;

            EXPECT_EQ(proofOf(inPlace.out), proof.name) << c.name << ": " << inPlace.out;

            const AlteredRun one =
                runAltered(c.alteration, {proof.option, in, dir.file("out.jpg")});
            EXPECT_EQ(one.status, kExitPictureChanged) << c.name;
            EXPECT_FALSE(fileExists(dir.file("out.jpg"))) << c.name;

            // The same alteration without --verify is never made: the output is
            // the normaliser's own, and it is written.
            const AlteredRun plain = runAltered(c.alteration, {in, dir.file("out.jpg")});
            EXPECT_EQ(plain.status, kExitOk) << c.name;
            // Made by the tool with no alteration set; equal bytes show that the alteration did
            // not touch the run without --verify.
            const ProcessResult reference = jpegnorm({in, dir.file("reference.jpg")});
            EXPECT_EQ(readFile(dir.file("out.jpg")), readFile(dir.file("reference.jpg"))) << c.name;
        }
    }
}

// One byte of a scan of the file at `path` overwritten where it lies, as a
// fault of the writing or of the disk would leave it.
void changeWrittenScanByte(const std::string& path) {
    Bytes bytes = readFile(path);
    changeScanByte(bytes);
    // Opened without O_TRUNC or O_CREAT: the same file is overwritten at its full length, so
    // nothing but the one byte differs.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// A file output is proved as it was written, read back before it is moved
// into place: a byte that changed in the written file fails the proof, and
// neither the output nor the temporary stays; in place, the input stays. A
// small output is read back into memory, a large one mapped: both.
TEST(VerifyCommandTest, AFaultInTheWrittenBytesIsCaught) {
    requireTools();
    const std::optional<Bytes> small = camera({});
    const std::optional<Bytes> large = shapes::cjpeg(1600, 1200, {"-quality", "95"});
    ASSERT_TRUE(small && large);
    const Bytes largeInput = shapes::withCameraMetadata(*large);
    ASSERT_GT(largeInput.size(), std::size_t{1} << 20) << "the large fixture is meant to be mapped";
    // The two sizes take the two ways of reading back, so each is tested with both proofs.
    for (const Bytes* input : {&*small, &largeInput}) {
        for (const Proof& proof : kProofs) {
            TempDir dir;
            const std::string in = dir.file("in.jpg");
            writeFile(in, *input);
            const std::string out = dir.file("out.jpg");

            // The control run: with no alteration the same input and options must succeed, so the
            // refusal below can come from the changed byte alone.
            const AlteredRun asWritten = runAltered(nullptr, {proof.option, in, out});
            EXPECT_EQ(asWritten.status, kExitOk) << proof.option;
            EXPECT_EQ(readFile(out), normalize(*input).output) << proof.option;
            // Frees the path, so that the later check for out.jpg speaks of the altered run and
            // not of this one.
            std::filesystem::remove(out);

            const AlteredRun changed =
                runAltered(nullptr, {proof.option, "--json", in, out}, changeWrittenScanByte);
            EXPECT_EQ(changed.status, kExitPictureChanged) << proof.option << ": " << changed.out;
            EXPECT_EQ(verifiedOf(changed.out), "false") << proof.option << ": " << changed.out;
            EXPECT_FALSE(fileExists(out)) << proof.option;
            // Counts entries instead of looking for a name, so a temporary left behind is noticed
            // whatever it is called.
            std::size_t entries = 0;
            for ([[maybe_unused]] const auto& entry :
                 std::filesystem::directory_iterator(dir.path())) {
                ++entries;
            }
            EXPECT_EQ(entries, 1u) << proof.option << ": only the input stays";

            const AlteredRun inPlace =
                runAltered(nullptr, {proof.option, "-i", in}, changeWrittenScanByte);
            EXPECT_EQ(inPlace.status, kExitPictureChanged) << proof.option;
            EXPECT_EQ(readFile(in), *input) << proof.option << ": the input must stay as it was";
        }
    }
}

TEST(VerifyCommandTest, TheLibraryHandsBackNoOutputThatWouldChangeAPicture) {
    requireTools();
    const std::optional<Bytes> input = camera({});
    ASSERT_TRUE(input);
    const Result notAsked = normalize(*input);
    EXPECT_EQ(notAsked.verification.verdict, Verification::Verdict::NotAsked);

    struct Case {
        VerifyProof proof;
        const char* what;  // of the changed scan byte
        // The structural proof can say which scan differs, here 0; the pixel proof compares
        // decoded pictures and leaves this empty.
        std::optional<std::size_t> scan;
    };
    for (const Case& c : {Case{VerifyProof::Structure, "entropy-coded data", 0},
                          Case{VerifyProof::Pixels, "", std::nullopt}}) {
        Options options;
        options.verify = true;
        options.verifyProof = c.proof;
        const Result proved = normalize(*input, options);
        ASSERT_EQ(proved.status, Status::Ok) << c.what;
        EXPECT_EQ(proved.verification.verdict, Verification::Verdict::Verified);
        EXPECT_EQ(proved.verification.proof, c.proof);
        EXPECT_EQ(proved.verification.images, 1u);
        // Asking for a proof must not alter the result: the bytes equal those made without one.
        EXPECT_EQ(proved.output, notAsked.output);

        setOutputAlterationForTests(changeScanByte);
        const Result changed = normalize(*input, options);
        // Reset straight after the call, before any check. The alteration is set in the test
        // process itself here, not in a child, so it would otherwise reach later calls that
        // verify.
        setOutputAlterationForTests(nullptr);
        EXPECT_EQ(changed.status, Status::PictureChanged);
        EXPECT_TRUE(changed.output.empty());
        EXPECT_EQ(changed.verification.verdict, Verification::Verdict::Changed);
        EXPECT_EQ(changed.verification.proof, c.proof);
        EXPECT_EQ(changed.verification.image, 0u);
        EXPECT_EQ(changed.verification.what, c.what);
        EXPECT_EQ(changed.verification.scan, c.scan);
    }
}

// A pair made earlier is proved without writing anything, with --verify's
// statuses and lines, by either proof.
TEST(VerifyCommandTest, APairIsProvedWithoutWriting) {
    requireTools();
    const std::optional<Bytes> input = camera({});
    // The same size as the input but encoded at another quality, so the quantisation tables differ
    // and the refusal cannot come from the dimensions.
    const std::optional<Bytes> other = shapes::cjpeg(96, 64, {"-quality", "50"});
    ASSERT_TRUE(input && other);
    TempDir dir;
    const std::string original = dir.file("original.jpg");
    const std::string normalised = dir.file("normalised.jpg");
    const std::string unrelated = dir.file("other.jpg");
    writeFile(original, *input);
    writeFile(normalised, normalize(*input).output);
    writeFile(unrelated, *other);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* error;  // a part of standard error
    };
    // The structural message names the scan and the table, while the text expected of the pixel
    // proof stops after the image number. The last rows are usage errors: a missing file, one or
    // three values, and -i given together with the pair.
    const std::vector<Case> cases = {
        {{"--verify-pair", original, normalised}, kExitOk, ""},
        {{"--verify=pixels", "--verify-pair", original, normalised}, kExitOk, ""},
        {{"--verify-pair", original, unrelated},
         kExitPictureChanged,
         "output would change the picture (image 0, scan 0: its quantisation table differs)"},
        {{"--verify=pixels", "--verify-pair", original, unrelated},
         kExitPictureChanged,
         "output would change the picture (image 0"},
        {{"--verify-pair", original, dir.file("missing.jpg")}, kExitUsage, "cannot open '"},
        {{"--verify-pair", original}, kExitUsage, "--verify-pair takes 2 values, not 1"},
        {{"--verify-pair", original, normalised, unrelated},
         kExitUsage,
         "--verify-pair takes 2 values, not 3"},
        {{"-i", "--verify-pair", original, normalised}, kExitUsage, "--verify-pair takes"},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& arg : c.args) {
            name += arg + " ";
        }
        const ProcessResult run = jpegnorm(c.args);
        EXPECT_EQ(run.status, c.status) << name << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << name << run.err;
        // Checked after each run, refused ones included, so a run that writes to either file of
        // the pair is found at once.
        EXPECT_EQ(readFile(original), *input) << name;
        EXPECT_EQ(readFile(normalised), normalize(*input).output) << name;
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    // The original, the normalised file and the unrelated one; missing.jpg must not have been
    // created by the run that names it.
    EXPECT_EQ(entries, 3u) << "nothing is written beside the pair";
}

// An output of several megabytes is made in a block of its own for the
// proof; it is the same output, proved and refused the same way.
TEST(VerifyCommandTest, ALargeOutputIsProvedAsASmallOne) {
    requireTools();
    const std::optional<Bytes> jpeg = shapes::cjpeg(4000, 3000, {"-quality", "95"});
    ASSERT_TRUE(jpeg);
    const Bytes input = shapes::withCameraMetadata(*jpeg);
    ASSERT_GT(input.size(), std::size_t{5} << 20) << "the fixture is meant to pass the block size";
    const Result plain = normalize(input);
    ASSERT_TRUE(plain.ok());
    for (const VerifyProof proof : {VerifyProof::Structure, VerifyProof::Pixels}) {
        Options options;
        options.verify = true;
        options.verifyProof = proof;
        const Result proved = normalize(input, options);
        ASSERT_EQ(proved.status, Status::Ok);
        EXPECT_EQ(proved.verification.verdict, Verification::Verdict::Verified);
        EXPECT_EQ(proved.output, plain.output);

        // The caller supplies the buffer here, with outputRoom giving a size that suffices for
        // this input. It is cut to the reported size before comparing, since the rest of the room
        // is not output.
        std::vector<std::uint8_t> into(outputRoom(input.size()));
        const IntoResult intoResult = normalizeInto(input, into, options);
        ASSERT_TRUE(intoResult.ok());
        into.resize(intoResult.size);
        EXPECT_EQ(into, plain.output);

        // The same one-byte change as for the small picture: a large output must be refused too,
        // and nothing of it handed back.
        setOutputAlterationForTests(changeScanByte);
        const Result changed = normalize(input, options);
        setOutputAlterationForTests(nullptr);
        EXPECT_EQ(changed.status, Status::PictureChanged);
        EXPECT_TRUE(changed.output.empty());
    }
}

}  // namespace
}  // namespace jpegnorm
