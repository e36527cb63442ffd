#include "platform/clock.h"

#include <ctime>
#include <mutex>
#include <string>

namespace srv::platform {

CivilTime LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::int64_t UnixNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

bool LocalZoneOffsetByName(std::string_view abbrev, std::int64_t approx, int& offset_seconds) {
  // A zone changes its name with daylight saving, so look at the instant itself and at
  // half a year either side: whichever of those carries the name gives its offset.
  static const std::int64_t kProbes[] = {0, -182 * 86400LL, 182 * 86400LL};
  for (std::int64_t delta : kProbes) {
    std::time_t t = static_cast<std::time_t>(approx + delta);
    std::tm tm{};
    if (!localtime_r(&t, &tm) || !tm.tm_zone) continue;
    if (abbrev == tm.tm_zone) {
      offset_seconds = static_cast<int>(tm.tm_gmtoff);
      return true;
    }
  }
  return false;
}

}  // namespace srv::platform
