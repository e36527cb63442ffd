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

// Unset times and the exact Unix epoch carry no information: no Last-Modified is sent for
// them and the date preconditions ignore them.
inline bool IsZeroModTime(const ModTime& t) { return !t.set || (t.seconds == 0 && t.nanos == 0); }

}  // namespace srv
