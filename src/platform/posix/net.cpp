#include "platform/net.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <asio/use_awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <cerrno>

#include "platform/file.h"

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

asio::awaitable<std::int64_t> SendFileRange(asio::ip::tcp::socket& s, File& file,
                                            std::int64_t offset, std::int64_t length,
                                            std::error_code& ec) {
  ec.clear();
  if (!s.native_non_blocking()) s.native_non_blocking(true, ec);
  if (ec) co_return 0;
  std::int64_t sent = 0;
  // One call moves at most about 2 GiB, so loop until the range is done.
  constexpr std::int64_t kMaxPerCall = std::int64_t{1} << 30;
  while (sent < length) {
    off_t off = static_cast<off_t>(offset + sent);
    std::int64_t want = length - sent;
    if (want > kMaxPerCall) want = kMaxPerCall;
    ssize_t n = ::sendfile(s.native_handle(), file.native(), &off, static_cast<std::size_t>(want));
    if (n > 0) {
      sent += n;
      continue;
    }
    if (n == 0) break;  // the file is shorter than it was
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      co_await s.async_wait(asio::ip::tcp::socket::wait_write,
                            asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      continue;
    }
    ec = std::error_code(errno, std::system_category());
    break;
  }
  co_return sent;
}

}  // namespace srv::platform
