/*
 * Entry point that passes its arguments on and exits with the returned status.
 */
#include "app/command_describe.h"

int main(int argc, char** argv) {
    return jpegnorm::runDescribeCommand(argc, argv);
}
