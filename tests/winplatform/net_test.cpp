// Accept failures, connection options and file transmission on Winsock.
#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <coroutine>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "http/handler.h"
#include "http/http_server.h"
#include "http/response_writer.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "tree.h"

namespace {

using asio::ip::tcp;
using srv::platform::AcceptErrorClass;
using srv::platform::ClassifyAcceptError;

// Wraps a raw Windows or Winsock error number in asio's system category, the one in which the
// classifier recognizes these numbers; the same number in another category is treated as fatal, as
// the test below checks.
std::error_code SystemCode(int code) { return std::error_code(code, asio::error::get_system_category()); }

// Turns a class into the same text used in the case table; "?" covers values outside the three
// enumerators.
const char* ClassName(AcceptErrorClass c) {
  switch (c) {
    case AcceptErrorClass::kPeerReset:
      return "peer-reset";
    case AcceptErrorClass::kTemporary:
      return "temporary";
    case AcceptErrorClass::kFatal:
      return "fatal";
  }
  return "?";
}

// Each code must land in one class: peer-reset codes are skipped with no log line, temporary ones
// are logged and retried after a pause, and fatal ones end serving, as the scripted test below
// shows.
WIN_TEST(AcceptFailuresAreSorted) {
  struct Case {
    int code;
    const char* cls;
  } cases[] = {
      {WSAECONNRESET, "peer-reset"},
      {ERROR_NETNAME_DELETED, "peer-reset"},
      {WSAEINTR, "temporary"},
      {WSAEMFILE, "temporary"},
      {WSAENOBUFS, "temporary"},
      {WSAEWOULDBLOCK, "temporary"},
      {WSAETIMEDOUT, "temporary"},
      {WSAEACCES, "fatal"},
      {WSAEINVAL, "fatal"},
      {WSAENOTSOCK, "fatal"},
      {WSAECONNABORTED, "fatal"},
      {WSAENETDOWN, "fatal"},
      {ERROR_OPERATION_ABORTED, "fatal"},
      {ERROR_NOT_ENOUGH_MEMORY, "fatal"},
  };
  for (const Case& c : cases) {
    // The code is joined into both sides so a failed comparison names the code that was sorted
    // wrongly.
    CHECK_EQ(std::to_string(c.code) + " " + ClassName(ClassifyAcceptError(SystemCode(c.code))),
             std::to_string(c.code) + " " + c.cls);
  }
  // The same numbers in another category are not the system's.
  CHECK(ClassifyAcceptError(std::error_code(WSAEMFILE, std::generic_category())) == AcceptErrorClass::kFatal);
  // A code from asio's own error set, such as end of file, is also fatal.
  CHECK(ClassifyAcceptError(asio::error::eof) == AcceptErrorClass::kFatal);
  // This name appears in every logged and returned accept error checked below.
  CHECK_EQ(std::string(srv::platform::AcceptCallName()), std::string("acceptex"));
}

// Answers every request with a fixed body, which the scripted test finds at the end of the fetched
// reply.
class Served : public srv::Handler {
 public:
  void Serve(const srv::Request&, srv::ResponseWriter& w) override { w.Write("served\n"); }
};

// One blocking HTTP/1.0 exchange with the loopback port; the whole reply.
std::string Fetch(unsigned short port) {
  // WSAStartup and WSACleanup are reference counted per process, so this pair does not end the
  // server's own Winsock use.
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  std::string reply;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // If the connection is refused the reply stays empty and the reply checks at the end of the test
  // fail.
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    const char request[] = "GET /x HTTP/1.0\r\n\r\n";
    // sizeof counts the terminating NUL, so one is subtracted to send only the request bytes.
    send(s, request, sizeof request - 1, 0);
    char buf[4096];
    // Reads until the server closes (recv returns 0) or an error (negative); an HTTP/1.0 reply
    // ends with the close.
    for (int n; (n = recv(s, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  }
  closesocket(s);
  WSACleanup();
  return reply;
}

// getline drops each '\n'; a last line without one is still kept, and an empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Drives the server's accept loop through a scripted run of failures around one real connection
// while its standard error goes to a file.
WIN_TEST(TemporaryAcceptFailuresBackOffAndServingGoesOn) {
  wincheck::Tree tree;
  // Like the server's own, this one lives until the process ends: its event loops never stop.
  static Served handler;
  static srv::HttpServer server(":0", &handler);
  std::string error;
  // ":0" lets the system choose the port; port() reads back the one bound, which Fetch connects
  // to.
  CHECK(server.Listen(error));
  const unsigned short port = server.port();

  using Step = std::function<void(tcp::acceptor&, tcp::socket&, std::error_code&)>;
  // Builds a step that accepts nothing and only reports the given code, as a failing accept would.
  auto fail = [](int code) -> Step {
    return [code](tcp::acceptor&, tcp::socket&, std::error_code& ec) { ec = SystemCode(code); };
  };
  std::string reply;
  std::thread client;
  const std::vector<Step> script = {
      fail(WSAEMFILE),
      fail(WSAEMFILE),
      fail(WSAECONNRESET),  // dropped silently; the delay stays
      fail(ERROR_NETNAME_DELETED),
      fail(WSAENOBUFS),
      [&](tcp::acceptor& a, tcp::socket& s, std::error_code& ec) {
        // The client needs its own thread because accept below blocks this one until the
        // connection arrives.
        client = std::thread([&reply, port] { reply = Fetch(port); });
        a.accept(s, ec);
      },
      [&](tcp::acceptor&, tcp::socket&, std::error_code& ec) {
        client.join();  // the connection was served to its end
        ec = SystemCode(WSAEWOULDBLOCK);
      },
      fail(WSAEINTR),
      fail(WSAETIMEDOUT),
      fail(WSAEACCES),
  };
  std::size_t next = 0;
  server.set_accept_for_testing([&](tcp::acceptor& a, tcp::socket& s, std::error_code& ec) {
    // Past the end of the script every attempt reports WSAEINVAL, a fatal code, so Serve ends even
    // if the script ran short; the check on next tells the two endings apart.
    if (next < script.size()) {
      script[next++](a, s, ec);
    } else {
      ec = SystemCode(WSAEINVAL);
    }
  });

  // Standard error is pointed at a fresh file for the length of Serve so the server's log lines
  // can be read back; the share flags let the same file be written and read.
  HANDLE log = CreateFileW(L"log.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
  HANDLE old = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, log);
  const std::string result = server.Serve();
  // Restored before anything else can write to standard error.
  SetStdHandle(STD_ERROR_HANDLE, old);
  std::string logged(GetFileSize(log, nullptr), '\0');
  DWORD got = 0;
  // The server's writes went through this same handle and left its position at the end, so it is
  // rewound before reading.
  SetFilePointer(log, 0, nullptr, FILE_BEGIN);
  ReadFile(log, logged.data(), static_cast<DWORD>(logged.size()), &got, nullptr);
  CloseHandle(log);
  // Destroying a joinable std::thread terminates the process, so the client is joined here if the
  // script never reached its joining step.
  if (client.joinable()) client.join();

  // All ten steps ran, so serving ended on the scripted EACCES rather than the fallback code.
  CHECK_EQ(next, script.size());
  const std::string v6 = "[::]:" + std::to_string(port), v4 = "0.0.0.0:" + std::to_string(port);
  // The listener may be bound to the IPv6 wildcard or the IPv4 one; the prefix of the returned
  // error tells which, and the same form is expected in the log.
  const std::string local = result.rfind("accept tcp " + v6 + ": ", 0) == 0 ? v6 : v4;
  const auto message = [](int code) { return srv::platform::SystemErrorMessage(code); };
  CHECK_EQ(result, "accept tcp " + local + ": acceptex: " + message(WSAEACCES));
  const std::string prefix = "http: Accept error: accept tcp " + local + ": acceptex: ";
  // Trace of the delays: two EMFILE give 5ms then 10ms; the two peer-reset codes log nothing and
  // leave the delay as is, so ENOBUFS doubles it to 20ms; the real accept resets it, so
  // WOULDBLOCK, EINTR and TIMEDOUT log 5, 10 and 20ms; EACCES is fatal and becomes Serve's result.
  const std::vector<std::string> expected = {
      prefix + message(WSAEMFILE) + "; retrying in 5ms",
      prefix + message(WSAEMFILE) + "; retrying in 10ms",
      prefix + message(WSAENOBUFS) + "; retrying in 20ms",
      prefix + message(WSAEWOULDBLOCK) + "; retrying in 5ms",
      prefix + message(WSAEINTR) + "; retrying in 10ms",
      prefix + message(WSAETIMEDOUT) + "; retrying in 20ms",
  };
  std::vector<std::string> lines = Lines(logged);
  CHECK_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size() && i < expected.size(); ++i) {
    // "YYYY/MM/DD hh:mm:ss " comes first.
    CHECK(lines[i].size() > 20 && lines[i][4] == '/' && lines[i][10] == ' ' && lines[i][19] == ' ');
    // After the 20-character timestamp each line must match exactly.
    CHECK_EQ(lines[i].substr(20), expected[i]);
  }
  // rfind from position 0 tests only for a prefix: the reply must begin with the status line and
  // end with the handler's body.
  CHECK_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), std::size_t{0});
  CHECK(reply.size() >= 7 && reply.substr(reply.size() - 7) == "served\n");
}

// SetConnectionOptions must leave TCP_NODELAY and SO_KEEPALIVE switched on for an accepted socket.
WIN_TEST(AcceptedConnectionsGetTheirOptions) {
  asio::io_context ctx;
  tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(ctx);
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  srv::platform::SetConnectionOptions(accepted);
  int value = 0;
  int size = sizeof value;
  CHECK(getsockopt(accepted.native_handle(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&value), &size) == 0);
  CHECK(value != 0);
  // Both are reset because getsockopt reads size as the buffer length and writes both back.
  value = 0;
  size = sizeof value;
  CHECK(getsockopt(accepted.native_handle(), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&value), &size) == 0);
  CHECK(value != 0);
}

// sent stays -1 when no send took place, as when the file cannot be opened; received holds every
// byte the reading end got.
struct Transmitted {
  std::int64_t sent = -1;
  bool failed = false;
  std::string received;
};

// A coroutine that starts at once and frees itself at its end.
struct Detached {
  // No coroutine handle is kept, so a caller cannot wait for the body; its end is signalled only
  // through TransmitRun::Done, and an escaping exception ends the process.
  struct promise_type {
    Detached get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
};

// Shared state for one transfer, living on Transmit's stack until loop.Run returns; callbacks and
// the coroutine reach it by reference. running counts the tasks still going: reader and sender, or
// only the sender when the reader was closed first.
struct TransmitRun {
  srv::platform::EventLoop* loop = nullptr;
  srv::platform::File file;
  std::int64_t offset = 0, length = 0;
  std::optional<srv::platform::Socket> sender;
  Transmitted out;
  int running = 0;

  // The last task to finish stops the loop's io context, which lets Run in Transmit return.
  void Done() {
    if (--running == 0) loop->io().stop();
  }
};

Detached SendRange(TransmitRun& run) {
  // failed is read separately because a count below the range length alone does not tell a broken
  // connection from a file that ended early.
  run.out.sent = co_await run.sender->SendFile(run.file, run.offset, run.length);
  run.out.failed = run.sender->failed();
  // Shutting down the send side gives the reader end of file, which ends its read loop; without it
  // the reader would keep waiting and running would never reach zero.
  run.sender->ShutdownSend();
  run.Done();
}

void ReadToEnd(tcp::socket& reader, std::vector<char>& buf, TransmitRun& run) {
  // Each completion appends its bytes before looking at the error, then either rearms itself or,
  // on end of file or any error, counts the reader as done; reader, buf and run are Transmit's
  // locals and outlive the loop.
  reader.async_read_some(asio::buffer(buf), [&reader, &buf, &run](const std::error_code& ec, std::size_t n) {
    run.out.received.append(buf.data(), n);
    if (ec) {
      run.Done();
    } else {
      ReadToEnd(reader, buf, run);
    }
  });
}

// Sends a range of `path` through the event loop's socket over a loopback connection and
// collects what arrives.
Transmitted Transmit(const std::string& path, std::int64_t offset, std::int64_t length, bool close_reader_first) {
  srv::platform::EventLoop loop;
  TransmitRun run;
  run.loop = &loop;
  run.offset = offset;
  run.length = length;
  srv::platform::FsError err;
  // If the file cannot be opened nothing is sent and the default result, with sent at -1, comes
  // back.
  if (!run.file.Open(path, err)) return run.out;
  tcp::acceptor acceptor(loop.io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket reader(loop.io());
  // The connection is set up synchronously before Run; the reading end stays here and the accepted
  // end is handed to the loop.
  reader.connect(acceptor.local_endpoint());
  tcp::socket accepted(loop.io());
  acceptor.accept(accepted);
  std::vector<char> buf(65536);
  if (close_reader_first) {
    // An abortive close, so that the sender's writes fail rather than fill buffers.
    reader.set_option(asio::socket_base::linger(true, 0));
    reader.close();
  } else {
    ++run.running;
    ReadToEnd(reader, buf, run);
  }
  // The sender is counted before Adopt, so a reader that finishes first cannot bring the count to
  // zero and stop the loop early.
  ++run.running;
  loop.Adopt(
      std::move(accepted),
      [](void* ctx, srv::platform::EventLoop& l, srv::platform::NativeSocket s) {
        // ctx is the &run passed as Adopt's last argument; the Socket is built in place, and
        // SendRange runs at once because Detached does not suspend at its start.
        auto& r = *static_cast<TransmitRun*>(ctx);
        r.sender.emplace(l, s);
        SendRange(r);
      },
      &run);
  // Returns once Done has stopped the io context.
  loop.Run();
  return run.out;
}

// Sends five ranges of a file of 3 MiB plus 777 bytes whose bytes vary with position: the whole
// file, a middle range, a range running 900 bytes past the end, an empty range, and the whole file
// to a reader already reset.
WIN_TEST(FileRangesGoOutWithTransmitFile) {
  wincheck::Tree tree;
  std::string content(3 * 1024 * 1024 + 777, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 5);
  wincheck::Tree::File(L"big.bin", content);

  Transmitted whole = Transmit("big.bin", 0, static_cast<std::int64_t>(content.size()), false);
  CHECK_EQ(whole.sent, static_cast<std::int64_t>(content.size()));
  CHECK(!whole.failed);
  CHECK(whole.received == content);

  Transmitted middle = Transmit("big.bin", 12345, 2 * 1024 * 1024, false);
  CHECK_EQ(middle.sent, std::int64_t{2 * 1024 * 1024});
  CHECK(!middle.failed);
  CHECK(middle.received == content.substr(12345, 2 * 1024 * 1024));

  // The file is shorter than the range: what there is goes out, and no error.
  const std::int64_t tail_start = static_cast<std::int64_t>(content.size()) - 100;
  Transmitted tail = Transmit("big.bin", tail_start, 1000, false);
  CHECK_EQ(tail.sent, std::int64_t{100});
  CHECK(!tail.failed);
  CHECK(tail.received == content.substr(static_cast<std::size_t>(tail_start)));

  Transmitted none = Transmit("big.bin", 5, 0, false);
  CHECK_EQ(none.sent, std::int64_t{0});
  CHECK(none.received.empty());

  // With the reader reset the sender must report failure and must not claim the whole file went
  // out.
  Transmitted gone = Transmit("big.bin", 0, static_cast<std::int64_t>(content.size()), true);
  CHECK(gone.failed);
  CHECK(gone.sent < static_cast<std::int64_t>(content.size()));
}

}  // namespace
