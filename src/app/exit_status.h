#pragma once

#include "io/fault.h"

namespace jpegnorm {

// The exit statuses of the commands. A run ends with its `Status`, whose
// number is the status; the commands have two of their own besides.
constexpr int exitStatus(Status status) {
    return static_cast<int>(status);
}

inline constexpr int kExitOk = exitStatus(Status::Ok);
// The command line cannot be run: a usage error, an input the batch refuses
// before any work (a directory without --recursive).
inline constexpr int kExitUsage = 1;
// --check: normalising would change a file; --find: a file carries a kind
// looked for. An answer, not a failure.
inline constexpr int kExitWouldChange = 4;

// A run's statuses by the names the batch compares and counts them with.
inline constexpr int kExitUnreadable = exitStatus(Status::Unreadable);
inline constexpr int kExitRejected = exitStatus(Status::Rejected);
inline constexpr int kExitOutput = exitStatus(Status::NotWritten);
inline constexpr int kExitPictureChanged = exitStatus(Status::PictureChanged);
inline constexpr int kExitNotVerifiable = exitStatus(Status::NotVerifiable);

// The run's status of an exit status that is one (every status but the
// commands' own).
constexpr Status runStatus(int exitStatus) {
    return static_cast<Status>(exitStatus);
}

}  // namespace jpegnorm
