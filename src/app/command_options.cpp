/*
 * Answers --help or --version when it is the first argument and returns true; otherwise returns
 * false, without looking at later arguments.
 */
#include <cstdio>
#include <string_view>

#include "app/command.h"

namespace jpegnorm {

bool answerInfoOption(int argc, char** argv, const char* command, void (*printHelp)(const char*)) {
    if (argc < 2) {
        return false;
    }
    const std::string_view option = argv[1];
    if (option == "--help") {
        // argv[0] may be null.
        printHelp(argv[0] != nullptr ? argv[0] : command);
        return true;
    }
    if (option == "--version") {
        std::printf("%s %s\n", command, JPEGNORM_VERSION);
        return true;
    }
    return false;
}

}  // namespace jpegnorm
