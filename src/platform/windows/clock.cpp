#include "platform/clock.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/windows/filetime.h"
#include "platform/windows/wide_text.h"

namespace srv::platform {

CivilTime LocalNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::int64_t UnixNow() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return UnixSecondsFromFileTime((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

namespace {

std::string ZoneName(const WCHAR (&name)[32]) {
  std::size_t n = 0;
  while (n < 32 && name[n] != 0) ++n;
  return Utf16ToUtf8(std::wstring_view(name, n));
}

}  // namespace

bool LocalZoneOffsetByName(std::string_view abbrev, std::int64_t approx, int& offset_seconds) {
  // The zone's rules can change from year to year; take those of the year in question.
  WORD year = 0;
  if (approx > -kFileTimeUnixEpoch / kFileTimeTicksPerSecond &&
      approx < (INT64_MAX - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond) {
    const auto ticks = static_cast<std::uint64_t>(approx * kFileTimeTicksPerSecond + kFileTimeUnixEpoch);
    FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME st;
    if (FileTimeToSystemTime(&ft, &st)) year = st.wYear;
  }
  TIME_ZONE_INFORMATION tz;
  if (year == 0 || !GetTimeZoneInformationForYear(year, nullptr, &tz)) {
    if (GetTimeZoneInformation(&tz) == TIME_ZONE_ID_INVALID) return false;
  }
  // The system names its zones in full ("W. Europe Standard Time"); only a zone whose name
  // is itself an abbreviation can match one in a date.
  if (ZoneName(tz.StandardName) == abbrev) {
    offset_seconds = -static_cast<int>(tz.Bias + tz.StandardBias) * 60;
    return true;
  }
  if (tz.DaylightDate.wMonth != 0 && ZoneName(tz.DaylightName) == abbrev) {
    offset_seconds = -static_cast<int>(tz.Bias + tz.DaylightBias) * 60;
    return true;
  }
  return false;
}

}  // namespace srv::platform
