// Size, time and version texts, and the name ending.
#include <gtest/gtest.h>

#include "core/text/detail_texts.h"
#include "core/scan/name_ending.h"

namespace torvane {
namespace {

TEST(SizeCellText, UnitsAndBoundaries) {
  const struct {
    uint64_t size;
    const char* text;
  } cases[] = {
      {0, "0 B (0)"},
      {1023, "1023 B (1023)"},
      {1024, "1.00 KB (1024)"},
      {1536, "1.50 KB (1536)"},
      // Exact halves go to the even digit, as printf rounds them.
      {1152, "1.12 KB (1152)"},
      {1408, "1.38 KB (1408)"},
      {(1u << 20) - 1, "1024.00 KB (1048575)"},  // rounds up to the boundary of the unit
      {1u << 20, "1.00 MB (1048576)"},
      // 16.0150003 MiB: "16.02" in double precision, "16.01" once rounded to single.
      {16792945, "16.01 MB (16792945)"},
      {(1u << 30) - 1, "1024.00 MB (1073741823)"},
      {1u << 30, "1.000 GB (1073741824)"},
      {1ull << 31, "2.000 GB (2147483648)"},
      {(1ull << 32) - 1, "4.000 GB (4294967295)"},
      {5ull << 30, "5.000 GB (5368709120)"},  // the full length, not its low 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(SizeCellText(c.size), c.text) << c.size;
}

TEST(FileTimeToText, ShiftsToUtcPlusEight) {
  const struct {
    UtcTime utc;
    const char* text;
  } cases[] = {
      {{2026, 12, 15, 0, 0, 0}, "2026-12-15 08:00:00"},
      {{2026, 3, 1, 16, 0, 0}, "2026-03-02 00:00:00"},
      {{2024, 2, 28, 20, 0, 0}, "2024-02-29 04:00:00"},  // leap year
      {{2023, 2, 28, 20, 0, 0}, "2023-03-01 04:00:00"},
      {{2025, 12, 31, 23, 30, 5}, "2026-01-01 07:30:05"},
      {{1601, 1, 1, 0, 0, 0}, "1601-01-01 08:00:00"},
      {{30828, 9, 14, 2, 48, 5}, "30828-09-14 10:48:05"},  // the last a file time can say
  };
  for (const auto& c : cases) EXPECT_EQ(FileTimeToText(c.utc), c.text) << c.text;
}

TEST(FileTimeToText, FromSecondsSinceEpoch) {
  EXPECT_EQ(FileTimeToText(BreakUtc(0)), "1970-01-01 08:00:00");
  EXPECT_EQ(FileTimeToText(BreakUtc(1781503507)), "2026-06-15 14:05:07");
  EXPECT_EQ(FileTimeToText(BreakUtc(-1)), "1970-01-01 07:59:59");
}

TEST(FileTimeCellText, OnlyTimesWindowsCanShow) {
  const int64_t first = -11644473600;            // 1601-01-01 00:00:00 UTC
  const int64_t last = 910670515199 - 8 * 3600;  // shown as 30827-12-31 23:59:59
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {first, "1601-01-01 08:00:00"},
      {first - 1, ""},
      {last, "30827-12-31 23:59:59"},
      {last + 1, ""},
      {1000000000000, ""},  // a tmpfs can hold it; once shown as -31878-09-27
      {-1000000000000, ""},
      {INT64_MAX, ""},
      {INT64_MIN, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FileTimeCellText(c.seconds), c.text) << c.seconds;
}

TEST(BreakUtc, ExtremesAreHeldAtTheCalendarsEnds) {
  const UtcTime low = BreakUtc(INT64_MIN);
  EXPECT_EQ(low.year, -32767);
  EXPECT_EQ(low.month, 1);
  EXPECT_EQ(low.day, 1);
  const UtcTime high = BreakUtc(INT64_MAX);
  EXPECT_EQ(high.year, 32767);
  EXPECT_EQ(high.month, 12);
  EXPECT_EQ(high.day, 31);
  EXPECT_EQ(high.second, 59);
}

TEST(VersionToText, FourSixteenBitNumbers) {
  EXPECT_EQ(VersionToText(0x00030002, 0x0064006F), "3.2.100.111");
  EXPECT_EQ(VersionToText(0, 0), "0.0.0.0");
  EXPECT_EQ(VersionToText(0xFFFFFFFF, 0xFFFF0001), "65535.65535.65535.1");
}

TEST(NameEnding, LastFourBytesLowerCased) {
  const struct {
    const char* path;
    bool candidate;
  } cases[] = {
      {"/d/setup.exe", true},     {"/d/SETUP.EXE", true},  {"/d/lib.tar.dll", true},
      {"/d/setup.exe.bak", false}, {"/d/fooadll", false},   {"/d/exe", false},
      {"/d/.dll", true},          {"/d/文件.Dll", true},   {"x", false},
      // A bare name as its full path would have it.
      {"a.exe", true},            {"exe", false},          {".DLL", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsImageCandidate(c.path), c.candidate) << c.path;
  EXPECT_EQ(NameEnding("/d/a"), "/d/a");
  EXPECT_EQ(NameEnding("/d/exe"), "/exe");
}

TEST(JoinPath, OneSeparator) {
  EXPECT_EQ(JoinPath("/usr/lib", "a.dll"), "/usr/lib/a.dll");
  EXPECT_EQ(JoinPath("/", "a.dll"), "/a.dll");
}

}  // namespace
}  // namespace torvane
