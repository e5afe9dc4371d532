/*
 * Runs one table of paths through descriptorNamedBy, expecting the number where a path names a
 * descriptor of this very process and -1 for other text.
 */
#include "io/descriptor_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace jpegnorm {

namespace {

TEST(DescriptorNamesTest, NamesOfTheProcesssOwnDescriptors) {
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
    // Only needs to differ from our own pid; -1 is expected whether or not such a process exists.
    const std::string other = "/proc/" + std::to_string(::getpid() + 1) + "/fd/3";
    struct Case {
        std::string path;
        int fd;
    };
    // A number must be present, run to the end and fit an int: 99999999999 exceeds 2147483647, so
    // it gives -1.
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

}  // namespace

}  // namespace jpegnorm
