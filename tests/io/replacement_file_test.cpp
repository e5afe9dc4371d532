#include "io/replacement_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "test_support.h"

namespace jpegnorm {

namespace {

TEST(ReplacementFileTest, DescriptorNames) {
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    const std::string other = "/proc/" + std::to_string(::getpid() + 1) + "/fd/3";
    struct Case {
        std::string path;
        int fd;
    };
    const Case cases[] = {
        {"/dev/stdin", 0},
        {"/dev/stdout", 1},
        {"/dev/stderr", 2},
        {"/dev/fd/0", 0},
        {"/dev/fd/17", 17},
        {"/proc/self/fd/1", 1},
        {"/proc/thread-self/fd/4", 4},
        {own + "5", 5},
        {other, -1},  // another process's descriptor is a path like any other
        {"/dev/fd/", -1},
        {"/dev/fd/1x", -1},
        {"/dev/fd/-1", -1},
        {"/dev/fd/99999999999", -1},
        {"/dev/stdout2", -1},
        {"dev/stdout", -1},
        {"/tmp/out.jpg", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(descriptorNamedBy(c.path), c.fd) << c.path;
    }
}

// The temporary name of an output whose name is at the limit stays a valid
// name, and the file still replaces the output.
TEST(ReplacementFileTest, TemporaryNameStaysWithinTheNameLimit) {
    TempDir dir;
    // "xx" and 84 three-byte characters, 254 bytes: the cut falls inside one.
    std::string utf8 = "xx";
    for (int i = 0; i < 84; ++i) {
        utf8 += "\xE2\x82\xAC";
    }
    for (const std::string& name : {std::string(255, 'a'), std::string(248, 'b'), utf8}) {
        SCOPED_TRACE(name.size());
        ReplacementFile file(dir.file(name));
        ASSERT_TRUE(file.create()) << std::strerror(errno);
        const std::string temporary =
            std::filesystem::path(file.temporaryPath()).filename().string();
        EXPECT_LE(temporary.size(), 255u);
        EXPECT_EQ(temporary[0], '.');
        // No character cut in half: the part kept is a prefix of the name
        // that ends before a continuation byte.
        const std::string suffix = ".jpegnorm-tmp";
        ASSERT_TRUE(temporary.ends_with(suffix)) << temporary;
        const std::string kept = temporary.substr(1, temporary.size() - 1 - suffix.size());
        EXPECT_EQ(name.rfind(kept, 0), 0u);
        if (kept.size() < name.size()) {
            EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80);
        }
        std::FILE* out = file.release();
        std::fputs("new", out);
        ASSERT_EQ(std::fclose(out), 0);
        ASSERT_TRUE(file.commit());
        EXPECT_EQ(readFile(dir.file(name)), (Bytes{'n', 'e', 'w'}));
        std::filesystem::remove(dir.file(name));
    }
}

// Many threads register and forget temporary paths at once, more than the
// table holds; nothing is lost or corrupted and every slot comes back.
TEST(ReplacementFileTest, RegistryTakesConcurrentUse) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int round = 0; round < 200; ++round) {
                std::vector<std::unique_ptr<LiveTemporary>> live;
                for (int i = 0; i < 64; ++i) {
                    live.push_back(std::make_unique<LiveTemporary>(
                        "/nonexistent/" + std::to_string(t) + "/" + std::to_string(i),
                        TemporaryKind::File));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // After all that, a file is registered and removed again as usual.
    TempDir dir;
    ReplacementFile file(dir.file("out"));
    ASSERT_TRUE(file.create());
    EXPECT_TRUE(fileExists(file.temporaryPath()));
    file.discard();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace

}  // namespace jpegnorm
