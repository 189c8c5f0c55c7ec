// Texts for a file's size, times and version number.
#include "core/text/detail_texts.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace torvane {
namespace {

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  char buffer[64];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return std::string(buffer, n > 0 ? std::min(static_cast<size_t>(n), sizeof buffer - 1) : 0);
}

using std::chrono::sys_days;
using std::chrono::sys_seconds;
using std::chrono::year;

constexpr int64_t SecondsAt(sys_days day) {
  return sys_seconds{day}.time_since_epoch().count();
}

// The calendar's own range; outside it the day count no longer fits its fields.
constexpr int64_t kFirstCalendarSecond = SecondsAt(year::min() / 1 / 1);
constexpr int64_t kLastCalendarSecond = SecondsAt(year::max() / 12 / 31) + 86399;
// FILETIME starts in 1601 UTC; SYSTEMTIME ends with the year 30827, which the
// last time shown must not pass once shifted to UTC+8.
constexpr int64_t kFirstWindowsSecond = SecondsAt(year{1601} / 1 / 1);
constexpr int64_t kLastWindowsSecond = SecondsAt(year{30827} / 12 / 31) + 86399 - 8 * 3600;

}  // namespace

UtcTime BreakUtc(int64_t seconds_since_epoch) {
  using namespace std::chrono;
  const sys_seconds t{
      seconds{std::clamp(seconds_since_epoch, kFirstCalendarSecond, kLastCalendarSecond)}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  return UtcTime{static_cast<int>(ymd.year()),
                 static_cast<int>(static_cast<unsigned>(ymd.month())),
                 static_cast<int>(static_cast<unsigned>(ymd.day())),
                 static_cast<int>(hms.hours().count()),
                 static_cast<int>(hms.minutes().count()),
                 static_cast<int>(hms.seconds().count())};
}

bool IsWindowsTime(int64_t seconds_since_epoch) {
  return seconds_since_epoch >= kFirstWindowsSecond && seconds_since_epoch <= kLastWindowsSecond;
}

std::string FileTimeCellText(int64_t seconds_since_epoch) {
  if (!IsWindowsTime(seconds_since_epoch)) return {};
  return FileTimeToText(BreakUtc(seconds_since_epoch));
}

namespace {

// "%.<digits>f <unit>", as printf rounds (the exact value, ties to even), with
// to_chars: printf parsed its format twice per row, a tenth of a reader's own
// work on a warm folder.
std::string Fixed(double value, int digits, std::string_view unit) {
  char text[48];
  char* end = std::to_chars(text, text + 32, value, std::chars_format::fixed, digits).ptr;
  *end++ = ' ';
  return std::string(text, end).append(unit);
}

}  // namespace

std::string SizeToText(uint64_t size) {
  constexpr uint64_t kGiB = 1ull << 30, kMiB = 1ull << 20, kKiB = 1ull << 10;
  if (size >= kGiB) return Fixed(static_cast<double>(size) / static_cast<double>(kGiB), 3, "GB");
  // The smaller units are rounded to single precision before printing; that is
  // what makes 2^30 - 1 bytes read "1024.00 MB".
  if (size >= kMiB) {
    const auto quotient = static_cast<float>(static_cast<double>(size) / static_cast<double>(kMiB));
    return Fixed(static_cast<double>(quotient), 2, "MB");
  }
  if (size >= kKiB) {
    const auto quotient = static_cast<float>(static_cast<double>(size) / static_cast<double>(kKiB));
    return Fixed(static_cast<double>(quotient), 2, "KB");
  }
  char text[24];
  char* end = std::to_chars(text, text + 20, size).ptr;
  return std::string(text, end).append(" B");
}

std::string SizeCellText(uint64_t size) {
  std::string text = SizeToText(size);
  char number[24];
  number[0] = ' ';
  number[1] = '(';
  char* end = std::to_chars(number + 2, number + 22, size).ptr;
  *end++ = ')';
  return text.append(number, end);
}

std::string FileTimeToText(const UtcTime& utc) {
  using namespace std::chrono;
  const year_month_day ymd{year{utc.year}, month{static_cast<unsigned>(utc.month)},
                           day{static_cast<unsigned>(utc.day)}};
  const sys_seconds t = sys_days{ymd} + hours{utc.hour} + minutes{utc.minute} + seconds{utc.second};
  // The table always shows UTC+8, whatever zone the machine is in.
  const UtcTime local = BreakUtc((t + hours{8}).time_since_epoch().count());
  // "%d-%02d-%02d %02d:%02d:%02d" by hand: two of these per file are a good part
  // of a reader's own work on a warm folder, and printf parses its format each time.
  char text[32];
  char* end = std::to_chars(text, text + 12, local.year).ptr;
  for (const auto& [separator, value] : {std::pair{'-', local.month}, std::pair{'-', local.day},
                                        std::pair{' ', local.hour}, std::pair{':', local.minute},
                                        std::pair{':', local.second}}) {
    *end++ = separator;
    *end++ = static_cast<char>('0' + value / 10 % 10);
    *end++ = static_cast<char>('0' + value % 10);
  }
  return std::string(text, end);
}

std::string VersionToText(uint32_t version_ms, uint32_t version_ls) {
  return Format("%u.%u.%u.%u", version_ms >> 16, version_ms & 0xFFFFu, version_ls >> 16,
                version_ls & 0xFFFFu);
}

}  // namespace torvane
