#pragma once

namespace jpegnorm {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the process opens later (a temporary output) takes one of
// them and receives what is printed on that stream. Called first thing.
void openClosedStandardDescriptors();

// `fd` itself when it is -1 or above the standard streams; else a copy of
// it at 3 or above (close-on-exec), the original closed, errno kept. A file
// the run writes never keeps the number of a closed standard stream, which
// the program around it may still print to; what another thread printed
// there meanwhile is cut off again. -1 with errno set when no copy can be
// made.
int aboveStandardStreams(int fd);

}  // namespace jpegnorm
