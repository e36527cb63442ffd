#include "platform/console.h"

#include <windows.h>

namespace srv::platform {

void WriteStderr(std::string_view bytes) {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  // One write in practice; the loop only matters for a pipe that takes part of a huge line.
  while (n > 0) {
    const DWORD want = static_cast<DWORD>(n < 0x40000000u ? n : 0x40000000u);
    DWORD written = 0;
    if (!WriteFile(h, p, want, &written, nullptr) || written == 0) return;
    p += written;
    n -= written;
  }
}

}  // namespace srv::platform
