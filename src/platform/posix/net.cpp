#include "platform/net.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>


namespace srv::platform {

void SetConnectionOptions(asio::ip::tcp::socket& s) {
  int fd = s.native_handle();
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  int secs = 15;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

AcceptErrorClass ClassifyAcceptError(const std::error_code& ec) {
  if (ec.category() != std::system_category() && ec.category() != asio::error::get_system_category())
    return AcceptErrorClass::kFatal;
  switch (ec.value()) {
    case ECONNABORTED:
    case ECONNRESET:
    case EPROTO:
      return AcceptErrorClass::kPeerReset;
    case EINTR:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ETIMEDOUT:
      return AcceptErrorClass::kTemporary;
    default:
      return AcceptErrorClass::kFatal;
  }
}

const char* AcceptCallName() { return "accept4"; }

}  // namespace srv::platform
