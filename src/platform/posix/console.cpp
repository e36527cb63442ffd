/*
 * Writes all of the bytes to standard error, retrying interrupted and partial writes; any other
 * failure drops the rest silently.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>

namespace srv::platform {

void WriteStderr(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    ssize_t w = ::write(2, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace srv::platform
