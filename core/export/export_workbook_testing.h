// A switch for the workbook's tests, so that a sheet's overflow is testable.
#pragma once

#include <cstddef>

namespace torvane::testing {

// How many files a workbook sheet takes before the next one begins; 0 for the
// format's own limit. A few make the overflow testable without a million rows.
void SetFilesPerSheet(size_t files);

}  // namespace torvane::testing
