#pragma once
// One in-process server per test binary, on an ephemeral port, serving a temporary tree
// through the real Router and StaticFileHandler, plus a few probe handlers under /test/.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "http/connection.h"
#include "http/handler.h"
#include "http/http_server.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "platform/system.h"
#include "static/static_file_handler.h"
#include "support/client.h"

namespace itest {

inline void WriteFile(const std::string& path, const std::string& content);

// Answers /test/<what>?<n>: probes for the reply writer that no file reply exercises.
class ProbeHandler : public srv::Handler {
 public:
  void Serve(const srv::Request& req, srv::ResponseWriter& w) override {
    std::string what = req.path.substr(6);
    std::size_t n = req.raw_query.empty() ? 0 : std::stoul(req.raw_query);
    if (what == "write") {  // n bytes of 'x', written 100 at a time, no declared length
      std::string piece(100, 'x');
      for (std::size_t left = n; left > 0;) {
        std::size_t k = left < 100 ? left : 100;
        w.Write(std::string_view(piece).substr(0, k));
        left -= k;
      }
    } else if (what == "one-write") {  // n bytes in a single write
      w.Write(std::string(n, 'y'));
    } else if (what == "untyped") {  // a body without Content-Type: the sniffer names it
      w.Write("<html><body>hi</body></html>");
    } else if (what == "headers") {  // values needing cleaning, sorted output
      w.Header().Add("Zeta", " last\r\n");
      w.Header().Add("Alpha", "a1");
      w.Header().Add("Alpha", "a2\rb");
      w.Header().Set("Content-Type", "text/plain");
      w.Write("ok");
    } else if (what == "no-content") {
      w.Header().Set("Content-Length", "10");
      w.WriteHeader(304);
      w.Write("ignored");
    } else if (what == "declared-short") {  // declares more than it writes
      w.Header().Set("Content-Length", "10");
      w.WriteHeader(200);
      w.Write("12345");
    } else if (what == "conn-close") {
      w.Header().Set("Connection", "close");
      w.Write("bye");
    } else if (what == "replace") {  // swap.txt replaced by a new file, then n ms of holding the loop
      WriteFile("swap.tmp", "the new swap.txt\n");
      std::filesystem::rename("swap.tmp", "swap.txt");
      std::this_thread::sleep_for(std::chrono::milliseconds(n));
      w.Write("replaced");
    } else if (what == "sleep") {  // holds the loop for n ms
      std::this_thread::sleep_for(std::chrono::milliseconds(n));
      w.Write("slept");
    } else if (what == "fail") {
      throw srv::HandlerFailure("probe failure", "probe trace\n");
    } else {
      w.WriteHeader(404);
    }
  }
};

inline std::string& LogPath() {
  static std::string path;
  return path;
}

// Standard error of the whole test binary goes to a file so log lines can be checked.
inline std::string ReadLog() {
  std::ifstream in(LogPath(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

struct ServerFixture {
  std::filesystem::path root;
  srv::Router router;
  srv::StaticFileHandler files{"./"};
  ProbeHandler probe;
  std::unique_ptr<srv::HttpServer> server;
  unsigned short port = 0;

  ServerFixture() {
    // As the executable does at start: a client that resets mid-body must not end the process.
    srv::platform::PrepareProcess();
    char tmpl[] = "/tmp/srv-itest-XXXXXX";
    root = ::mkdtemp(tmpl);
    std::filesystem::current_path(root);
    LogPath() = (root.parent_path() / (root.filename().string() + ".log")).string();
    int fd = ::open(LogPath().c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_APPEND, 0644);
    ::dup2(fd, 2);
    ::close(fd);

    std::filesystem::create_directory("docs");
    WriteFile("hello.txt", "hello, world\n");
    WriteFile("docs/index.html", "<p>docs</p>\n");
    std::filesystem::create_directory("empty");
    WriteFile("ten.txt", "0123456789");
    WriteFile("big.bin", std::string(100000, 'b'));

    router.Register("/", &files);
    router.Register("/test/", &probe);
    server = std::make_unique<srv::HttpServer>(":0", &router);
    std::string error;
    if (!server->Listen(error)) throw std::runtime_error(error);
    port = server->port();
    std::thread([s = server.get()] { s->Serve(); }).detach();
  }
};

// Lives as long as the process: its server serves until the end and is never destroyed.
inline ServerFixture& Server() {
  static ServerFixture* fixture = new ServerFixture;
  return *fixture;
}

// One request on a fresh connection; the reply until the server closes or goes quiet.
inline std::string Exchange(std::string_view request,
                            std::chrono::milliseconds quiet = std::chrono::milliseconds(1500)) {
  testing_support::RawConn c(Server().port);
  c.Send(request);
  return testing_support::MaskDate(c.ReadAll(quiet));
}

}  // namespace itest
