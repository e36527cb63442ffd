/*
 * Implements the Windows event loop and socket on an asio io_context. Adopt moves an accepted
 * socket to the loop's thread. Each Socket awaitable starts one asio operation whose handler
 * stores the result and resumes the waiting coroutine. failed_ records write and file-sending
 * failures, and drained_, kept up by TryRead, ReadOp and WhenReadable, tells whether the last read
 * emptied the socket.
 */
#include <winsock2.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/read.hpp>
#include <asio/windows/overlapped_ptr.hpp>
#include <asio/write.hpp>
#include <chrono>

#include "platform/file.h"
#include "platform/socket.h"

namespace srv::platform {

void EventLoop::Run() {
  // Without the guard run() would return as soon as nothing is pending, ending the loop before any
  // socket has been adopted.
  auto guard = asio::make_work_guard(io_);
  io_.run();
}

void EventLoop::Adopt(asio::ip::tcp::socket&& s, AdoptFn fn, void* ctx) {
  auto owned = std::make_shared<asio::ip::tcp::socket>(std::move(s));
  asio::post(io_, [this, owned, fn, ctx] { fn(ctx, *this, owned); });
}

Socket::Socket(EventLoop& loop, NativeSocket s) : loop_(&loop), sock_(std::move(*s)) {
  std::error_code ec;
  // Lets TryRead ask without waiting; asynchronous operations are unaffected.
  sock_.non_blocking(true, ec);
}

Socket::~Socket() { Close(); }

void Socket::Close() {
  std::error_code ec;
  if (sock_.is_open()) sock_.close(ec);
}

void Socket::ShutdownSend() {
  std::error_code ec;
  sock_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

std::int64_t Socket::TryRead(char* buf, std::size_t n) {
  std::error_code ec;
  std::size_t got = sock_.read_some(asio::buffer(buf, n), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    drained_ = true;
    // -2 means nothing is waiting now, distinct from 0 (end of stream) and -1 (failure).
    return -2;
  }
  if (ec == asio::error::eof) return 0;
  if (ec) return -1;
  // A read that filled the whole buffer may have left more behind: asking 4096 and getting 100
  // marks the socket drained, while getting 4096 does not.
  drained_ = got < n;
  return static_cast<std::int64_t>(got);
}

void Socket::ReadOp::await_suspend(std::coroutine_handle<> h) {
  s->sock_.async_read_some(asio::buffer(buf, n), [this, h](const std::error_code& ec, std::size_t got) {
    if (ec == asio::error::eof) {
      result = 0;
    } else if (ec) {
      result = -1;
    } else {
      result = static_cast<std::int64_t>(got);
      // Only a successful read updates drained_; at end of stream or on failure it keeps its
      // previous value.
      s->drained_ = got < n;
    }
    h.resume();
  });
}

void Socket::WriteOp::await_suspend(std::coroutine_handle<> h) {
  // async_write keeps writing until all n bytes have gone or an error stops it, so ok is only
  // false on an error.
  asio::async_write(s->sock_, asio::buffer(p, n), [this, h](const std::error_code& ec, std::size_t) {
    if (ec) {
      ok = false;
      s->failed_ = true;
    }
    h.resume();
  });
}

void Socket::SendFileOp::await_suspend(std::coroutine_handle<> handle) {
  h = handle;
  Next();
}

// One transmission call moves at most about 2 GiB, so a range goes out in pieces.
void Socket::SendFileOp::Next() {
  constexpr std::int64_t kMaxPerCall = std::int64_t{1} << 30;
  if (sent >= length) {
    h.resume();
    return;
  }
  chunk = std::min(length - sent, kMaxPerCall);
  asio::windows::overlapped_ptr ov(s->sock_.get_executor(), [this](const std::error_code& ec, std::size_t bytes) {
    // Counted before the error check, so await_resume reports the bytes that did go out even when
    // sending fails.
    sent += static_cast<std::int64_t>(bytes);
    if (ec) {
      s->failed_ = true;
      h.resume();
    } else if (static_cast<std::int64_t>(bytes) < chunk) {
      h.resume();  // the file is shorter than it was
    } else {
      Next();
    }
  });
  // The file position is the range start plus what is already sent: offset 100 after one full
  // piece of 2^30 bytes asks for 1073741924, split into low and high 32-bit halves.
  std::uint64_t at = static_cast<std::uint64_t>(offset + sent);
  OVERLAPPED* o = ov.get();
  o->Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
  o->OffsetHigh = static_cast<DWORD>(at >> 32);
  BOOL ok = ::TransmitFile(s->sock_.native_handle(), static_cast<HANDLE>(file->native()),
                           static_cast<DWORD>(chunk), 0, o, nullptr, 0);
  DWORD err = ::GetLastError();
  if (!ok && err != ERROR_IO_PENDING && err != WSA_IO_PENDING) {
    // A failure reported at once never completes through the port, so complete() delivers the
    // error to the handler, which marks the socket failed and resumes.
    ov.complete(std::error_code(static_cast<int>(err), std::system_category()), 0);
  } else {
    // Pending or finished, the operation now owns the OVERLAPPED and its completion will run the
    // handler.
    ov.release();
  }
}

void Socket::SleepOp::await_suspend(std::coroutine_handle<> h) {
  timer.expires_after(std::chrono::milliseconds(ms));
  // The wait's error is ignored, so the coroutine resumes after the delay or on cancellation
  // alike.
  timer.async_wait([h](const std::error_code&) { h.resume(); });
}

void Socket::WhenReadable(void (*fn)(void*), void* ctx) {
  sock_.async_wait(asio::ip::tcp::socket::wait_read, [this, fn, ctx](const std::error_code&) {
    // There is something to read now (data, the end of the stream, or an error): the
    // callback's TryRead must not be skipped, or it would only wait here again.
    drained_ = false;
    fn(ctx);
  });
}

std::string Socket::PeerAddress() const {
  std::error_code ec;
  asio::ip::tcp::endpoint ep = sock_.remote_endpoint(ec);
  if (ec) return "unknown";
  asio::ip::address a = ep.address();
  // An IPv4 peer seen through an IPv6 socket is shown as plain IPv4.
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  // Brackets keep the colons of an IPv6 address apart from the port separator.
  std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(ep.port());
}

}  // namespace srv::platform
