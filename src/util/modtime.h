#pragma once
#include <cstdint>

namespace srv {

// A file's last-write time. `set` is false when the file system has no time for the object
// at all; that is distinct from a time that happens to be the Unix epoch.
struct ModTime {
  bool set = false;
  std::int64_t seconds = 0;  // whole seconds since 1970-01-01T00:00:00Z (may be negative)
  std::uint32_t nanos = 0;   // fraction of the second, 0..999'999'999
};

// The time scale's zero point, 0001-01-01T00:00:00Z, in Unix seconds. A file system that
// gives exactly this time is saying it has none.
inline constexpr std::int64_t kYearOneUnixSeconds = -62'135'596'800;

inline ModTime ModTimeFromUnix(std::int64_t seconds, std::uint32_t nanos) {
  ModTime t;
  if (seconds == kYearOneUnixSeconds && nanos == 0) return t;
  t.set = true;
  t.seconds = seconds;
  t.nanos = nanos;
  return t;
}

// Unset times and the exact Unix epoch carry no information: no Last-Modified is sent for
// them and the date preconditions ignore them.
inline bool IsZeroModTime(const ModTime& t) { return !t.set || (t.seconds == 0 && t.nanos == 0); }

}  // namespace srv
