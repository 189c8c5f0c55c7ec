// A switch for the export write's tests, so that both of its ways are tested.
#pragma once

namespace torvane::testing {

// True: the export write uses a named temporary file, as on a file system
// without O_TMPFILE, instead of an unnamed one.
void UseNamedTemporaries(bool named);

}  // namespace torvane::testing
