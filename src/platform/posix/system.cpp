/*
 * Supplies the POSIX side of the platform helpers: error text for an errno value, random bytes,
 * process set-up before serving, and the count of usable processors. The functions share no state
 * and need no order of calls.
 */
#include "platform/system.h"

#include <sched.h>
#include <sys/random.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace srv::platform {

std::string SystemErrorMessage(int code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* msg = ::strerror_r(code, buf, sizeof buf);
  return msg ? std::string(msg) : std::string("errno ") + std::to_string(code);
}

bool RandomBytes(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  // getrandom may fill fewer bytes than asked or be interrupted by a signal, so the loop keeps
  // asking for the rest: asking for 32 and getting 16 asks again for 16.
  while (n > 0) {
    ssize_t r = ::getrandom(p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

void PrepareProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace srv::platform

namespace srv::platform {

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  // Reached when the affinity query fails or reports no processors, which keeps the result at
  // least 1.
  return 1;
}

}  // namespace srv::platform
