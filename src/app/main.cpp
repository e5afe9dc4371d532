/*
 * Hands the command line to runNormalizeCommand and exits with its result.
 */
#include "app/command.h"

int main(int argc, char** argv) {
    return jpegnorm::runNormalizeCommand(argc, argv);
}
