#include "app/command.h"

int main(int argc, char** argv) {
    return runNormalizeCommand(argc, argv);
}
