#pragma once
// A raw TCP client for wire tests: bytes in, bytes out, nothing interpreted unless asked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {

class RawConn {
 public:
  RawConn(unsigned short port, bool v6 = false) {
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    int rc;
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
      throw std::runtime_error("connect failed");
    }
  }
  ~RawConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  int fd() const { return fd_; }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

  // Reads whatever arrives until the peer closes or `timeout` passes without data.
  // closed() tells which happened.
  std::string ReadAll(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    std::string out;
    out.swap(pending_);
    while (ReadSome(out, timeout) > 0) {
    }
    return out;
  }

  // Reads until `out` holds at least `n` bytes, the peer closes, or the timeout.
  std::string ReadN(std::size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    std::string out;
    out.swap(pending_);
    while (out.size() < n && ReadSome(out, timeout) > 0) {
    }
    return out;
  }

  // Reads one complete response: head, then a body framed by Content-Length, chunked coding,
  // or (when neither) nothing for bodiless replies as the caller says; `head_only` skips the
  // body (HEAD requests, 304).
  std::string ReadResponse(bool head_only = false,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    for (;;) {
      std::size_t end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t head_len = end + 4;
        std::string head = pending_.substr(0, head_len);
        std::size_t total = head_len;
        if (!head_only) {
          std::smatch m;
          static const std::regex cl("\r\nContent-Length: ([0-9]+)\r\n", std::regex::icase);
          if (std::regex_search(head, m, cl)) {
            total = head_len + std::stoull(m[1].str());
          } else if (head.find("\r\nTransfer-Encoding: chunked\r\n") != std::string::npos) {
            std::size_t pos = head_len;
            for (;;) {
              std::size_t le = pending_.find("\r\n", pos);
              if (le == std::string::npos) break;
              std::size_t size = std::stoull(pending_.substr(pos, le - pos), nullptr, 16);
              std::size_t next = le + 2 + size + 2;
              if (size == 0) {
                if (pending_.size() >= le + 4) {
                  total = le + 4;
                  goto have_total;
                }
                break;
              }
              pos = next;
            }
            total = std::string::npos;
          } else if (head.rfind("HTTP/1.0", 0) == 0 || head.find("Connection: close") != std::string::npos) {
            total = std::string::npos;  // ends with the connection
          }
        }
      have_total:
        if (total != std::string::npos && pending_.size() >= total) {
          std::string r = pending_.substr(0, total);
          pending_.erase(0, total);
          return r;
        }
        if (total == std::string::npos && closed_) {
          std::string r;
          r.swap(pending_);
          return r;
        }
      }
      if (closed_) {
        std::string r;
        r.swap(pending_);
        return r;
      }
      if (ReadSome(pending_, timeout) <= 0 && !closed_) {
        std::string r;
        r.swap(pending_);
        return r;
      }
    }
  }

  // True once the peer has closed its side (a read returned 0 or failed with a reset).
  bool closed() const { return closed_; }
  bool reset() const { return reset_; }

  // Waits until the peer closes; false on timeout.
  bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    std::string sink;
    while (!closed_) {
      if (ReadSome(sink, timeout) <= 0 && !closed_) return false;
    }
    return true;
  }

 private:
  long ReadSome(std::string& out, std::chrono::milliseconds timeout) {
    if (closed_) return 0;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r <= 0) return 0;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      if (n < 0 && errno == ECONNRESET) reset_ = true;
      return 0;
    }
    out.append(buf, static_cast<std::size_t>(n));
    return n;
  }

  int fd_ = -1;
  bool closed_ = false;
  bool reset_ = false;
  std::string pending_;
};

// Replaces every Date value (always 29 characters) by "<date>" so replies compare exactly.
inline std::string MaskDate(std::string s) {
  static const std::regex date("Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n");
  return std::regex_replace(s, date, "Date: <date>\r\n");
}

}  // namespace testing_support
