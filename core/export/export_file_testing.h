// Switches for the export's tests, so that every way of it is tested.
#pragma once

#include <cstddef>

namespace torvane::testing {

// How many files a workbook sheet takes before the next one begins; 0 for the
// format's own limit. A few make the overflow testable without a million rows.
void SetFilesPerSheet(size_t files);

// True: the export write uses a named temporary file, as on a file system
// without O_TMPFILE, instead of an unnamed one.
void UseNamedTemporaries(bool named);

}  // namespace torvane::testing
