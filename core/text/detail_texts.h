// Texts for a file's size, times and version number, as the result table shows them.
#pragma once

#include <cstdint>
#include <string>

namespace torvane {

// A point in time broken into calendar fields; milliseconds are not kept.
struct DateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};
using UtcTime = DateTime;

// Breaks seconds since 1970-01-01 00:00:00 UTC into calendar fields. Defined for
// every value: times beyond the years -32767 to 32767 are held at those ends.
UtcTime BreakUtc(int64_t seconds_since_epoch);

// Whether Windows can show the time: from 1601-01-01 00:00:00 UTC to a shown
// (UTC+8) 30827-12-31 23:59:59. File systems can hold times far outside.
bool IsWindowsTime(int64_t seconds_since_epoch);

// The cell text of a file time: FileTimeToText, or empty for a time Windows
// cannot show.
std::string FileTimeCellText(int64_t seconds_since_epoch);

// "1023 B", "1.50 KB", "1024.00 MB", "4.000 GB": units of 1024 with decimal labels.
std::string SizeToText(uint64_t size);

// SizeToText followed by the exact byte count: "1.50 KB (1536)".
std::string SizeCellText(uint64_t size);

// The time shifted to the fixed zone UTC+8 as "2026-12-15 09:05:07".
std::string FileTimeToText(const UtcTime& utc);

// "major.minor.build.revision" from the two 32-bit words of a fixed version block.
std::string VersionToText(uint32_t version_ms, uint32_t version_ls);

}  // namespace torvane
