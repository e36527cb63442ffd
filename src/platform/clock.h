#pragma once
#include <cstdint>
#include <string_view>

namespace srv::platform {

struct CivilTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The current local date and time, fraction of a second dropped.
CivilTime LocalNow();

// Current time as whole seconds since the Unix epoch (UTC).
std::int64_t UnixNow();

// When `abbrev` names the local zone (standard or daylight) around the instant
// `approx_unix_seconds`, stores that zone's offset east of UTC in seconds and returns true.
bool LocalZoneOffsetByName(std::string_view abbrev, std::int64_t approx_unix_seconds,
                           int& offset_seconds);

}  // namespace srv::platform
