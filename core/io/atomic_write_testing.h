// Switches for the atomic write's tests, so that each of its ways is tested.
#pragma once

namespace torvane::testing {

// True: the write uses a named temporary file, as on a file system without
// O_TMPFILE, instead of an unnamed one.
void UseNamedTemporaries(bool named);

// Non-zero: the next write's close of its temporary reports this errno value, as
// a network file system does for a write it could not finish.
void FailNextClose(int error);

}  // namespace torvane::testing
