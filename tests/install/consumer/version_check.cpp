// Prints the version the header declares and the one the library reports,
// on one line: "<header> <library>".
#include <jpegnorm/jpegnorm.h>

#include <cstdio>

int main() {
    std::printf("%d.%d.%d %s\n", jpegnorm::kVersionMajor, jpegnorm::kVersionMinor,
                jpegnorm::kVersionPatch, jpegnorm::version());
    return 0;
}
