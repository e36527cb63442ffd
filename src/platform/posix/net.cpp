#include "platform/net.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>


namespace srv::platform {

namespace {

struct Option {
  int level, name, value;
};
constexpr Option kOptions[] = {
    {IPPROTO_TCP, TCP_NODELAY, 1},
    {SOL_SOCKET, SO_KEEPALIVE, 1},
    {IPPROTO_TCP, TCP_KEEPIDLE, 15},
    {IPPROTO_TCP, TCP_KEEPINTVL, 15},
    // Reads learn when their bytes arrived: what one request found on the file system is
    // shared only with requests that were already there (platform/loop_pass.h).
    {SOL_SOCKET, SO_TIMESTAMPNS, 1},
    // A socket takes more of a long body only once what it holds unsent falls below 128 KiB,
    // instead of filling its whole send buffer (megabytes, self-tuned). The rest waits in the
    // file, not in kernel memory, and the system paces out far less: four local readers of a
    // 16 MiB file got it 15-30% faster, for about 25% less processor time per byte, and 64 KiB
    // files cost about 5% less. A reply below the limit is still taken whole without waiting.
    {IPPROTO_TCP, TCP_NOTSENT_LOWAT, 128 * 1024},
};

void SetAll(int fd) {
  for (const Option& o : kOptions) ::setsockopt(fd, o.level, o.name, &o.value, sizeof o.value);
}

bool HasAll(int fd) {
  for (const Option& o : kOptions) {
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(fd, o.level, o.name, &value, &len) != 0 || value != o.value) return false;
  }
  return true;
}

// Unknown until the first connection of a prepared listener shows whether options pass on.
enum class Inherit { kUnknown, kYes, kNo };
std::atomic<Inherit> inherit{Inherit::kNo};

}  // namespace

void PrepareListener(int fd) {
  SetAll(fd);
  inherit.store(HasAll(fd) ? Inherit::kUnknown : Inherit::kNo);
  // A connection is handed over once its first bytes have arrived (or after about a second
  // without any), so accepting it and reading its request take one wake-up, not two, and a
  // client that connects without sending holds nothing of ours.
  const int defer_seconds = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
}

void SetConnectionOptions(int fd) {
  Inherit state = inherit.load(std::memory_order_relaxed);
  if (state == Inherit::kYes) return;
  if (state == Inherit::kUnknown) {
    state = HasAll(fd) ? Inherit::kYes : Inherit::kNo;
    inherit.store(state, std::memory_order_relaxed);
    if (state == Inherit::kYes) return;
  }
  SetAll(fd);
}

AcceptErrorClass ClassifyAcceptError(const std::error_code& ec) {
  if (ec.category() != std::system_category() && ec.category() != asio::error::get_system_category())
    return AcceptErrorClass::kFatal;
  switch (ec.value()) {
    // A pending connection that failed before it was taken; the system reports some such
    // failures as a protocol error.
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
      return AcceptErrorClass::kPeerReset;
    // Running short of socket buffers or kernel memory passes like running out of
    // descriptors does; ending the server over it would turn a moment's pressure into an
    // outage.
    case ENOBUFS:
    case ENOMEM:
    case EINTR:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
    case ETIMEDOUT:
      return AcceptErrorClass::kTemporary;
    default:
      return AcceptErrorClass::kFatal;
  }
}

const char* AcceptCallName() { return "accept4"; }

bool PortHasListener(unsigned short port) {
  // The system's socket tables list each socket as "sl local_address:port remote st ...",
  // with the port in hexadecimal and 0A for a listening socket.
  bool read_any = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::FILE* f = std::fopen(table, "r");
    if (!f) continue;
    read_any = true;
    char line[512];
    bool listens = false;
    while (!listens && std::fgets(line, sizeof line, f)) {
      char local[128];
      unsigned state = 0;
      if (std::sscanf(line, " %*s %127s %*s %x", local, &state) != 2) continue;
      const char* colon = std::strrchr(local, ':');
      unsigned local_port = 0;
      if (colon && std::sscanf(colon + 1, "%x", &local_port) == 1 && local_port == port && state == 0x0A)
        listens = true;
    }
    std::fclose(f);
    if (listens) return true;
  }
  return !read_any;
}

}  // namespace srv::platform
