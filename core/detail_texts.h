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

// Breaks seconds since 1970-01-01 00:00:00 UTC into calendar fields.
UtcTime BreakUtc(int64_t seconds_since_epoch);

// "1023 B", "1.50 KB", "1024.00 MB", "4.000 GB": units of 1024 with decimal labels.
std::string SizeToText(uint64_t size);

// SizeToText followed by the exact byte count: "1.50 KB (1536)".
std::string SizeCellText(uint64_t size);

// The time shifted to the fixed zone UTC+8 as "2026-12-15 09:05:07".
std::string FileTimeToText(const UtcTime& utc);

// "major.minor.build.revision" from the two 32-bit words of a fixed version block.
std::string VersionToText(uint32_t version_ms, uint32_t version_ls);

}  // namespace torvane
