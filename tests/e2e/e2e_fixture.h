#pragma once
// Runs the built server executable on port 80 in a temporary directory, inside a private
// network namespace of this test process, so it can never clash with the machine's port 80.
//
// Environment:
//   SRV_SERVER_CMD  command that starts the server (default: the Linux build), for example
//                   "wine64 /path/server.exe"
//   SRV_PLATFORM    "windows" when the command runs the Windows build (expectations differ
//                   where the platform's own texts and tables show through)
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/client.h"

#ifndef SRV_SERVER_BINARY
#define SRV_SERVER_BINARY "server"
#endif

namespace e2e {

// The modification time the suites give their files: 2021-03-04 10:15:30.9 UTC. The fraction
// must never show in Last-Modified.
constexpr std::int64_t kModSeconds = 1614852930;
constexpr long kModNanos = 900000000;
constexpr const char* kLastModified = "Thu, 04 Mar 2021 10:15:30 GMT";
constexpr const char* kSecondEarlier = "Thu, 04 Mar 2021 10:15:29 GMT";

inline bool IsWindows() {
  const char* p = std::getenv("SRV_PLATFORM");
  return p && std::string(p) == "windows";
}

inline std::vector<std::string> ServerCommand() {
  const char* cmd = std::getenv("SRV_SERVER_CMD");
  std::vector<std::string> argv;
  std::istringstream in(cmd && *cmd ? cmd : SRV_SERVER_BINARY);
  for (std::string w; in >> w;) argv.push_back(w);
  return argv;
}

inline bool& PrivateNetworkEntered() {
  static bool entered = false;
  return entered;
}

// Enters a new network namespace with only the loopback interface, up, every time it is
// called. The server sets no address-reuse option, so port 80 of a namespace where an
// earlier server closed connections stays taken (TIME_WAIT) for a while; a fresh namespace
// gives each server, and each test that needs the port, a clean start.
inline void EnterNewNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) throw std::runtime_error("unshare(CLONE_NEWNET) failed: run as root");
  PrivateNetworkEntered() = true;
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  ::ioctl(s, SIOCGIFFLAGS, &ifr);
  ifr.ifr_flags |= IFF_UP;
  if (::ioctl(s, SIOCSIFFLAGS, &ifr) != 0) throw std::runtime_error("cannot bring lo up");
  ::close(s);
}

// Enters a private network namespace once per process.
inline void EnterPrivateNetwork() {
  if (!PrivateNetworkEntered()) EnterNewNetwork();
}

// Sets a path's modification time (and access time) to `seconds` + `nanos` since the Unix
// epoch, without following a symbolic link, so Last-Modified values are known in advance.
inline void SetModTime(const std::filesystem::path& p, std::int64_t seconds, long nanos = 0) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec = nanos;
  if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat failed: " + p.string());
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// Wine and its own start-up chatter ("fixme:", "err:" lines) share the server's standard
// error; only the server's own lines count.
inline std::string ServerLines(const std::string& err) {
  std::istringstream in(err);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (IsWindows() && (line.find("fixme:") != std::string::npos || line.find("err:") != std::string::npos ||
                        line.find("warn:") != std::string::npos || line.find("wine:") != std::string::npos ||
                        line.find("Wine") != std::string::npos))
      continue;
    out += line + "\n";
  }
  return out;
}

class ServerProcess {
 public:
  explicit ServerProcess(const std::filesystem::path& dir) : dir_(dir) {
    EnterPrivateNetwork();
    out_ = dir_.parent_path() / (dir_.filename().string() + ".stdout");
    err_ = dir_.parent_path() / (dir_.filename().string() + ".stderr");
    std::vector<std::string> args = ServerCommand();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      int o = ::open(out_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
      int e = ::open(err_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
      ::dup2(o, 1);
      ::dup2(e, 2);
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      // Nothing of the test's own may reach the server: a listening socket that a test holds
      // would outlive it in a helper the server leaves behind (Wine's wineserver).
      ::close_range(3, ~0U, 0);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~ServerProcess() { Kill(); }

  // Waits until port 80 takes connections; false if the process ended first.
  bool WaitReady(std::chrono::seconds limit = std::chrono::seconds(90)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Exited()) return false;
      try {
        testing_support::RawConn c(80);
        return true;
      } catch (...) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Waits for the process to end by itself; its exit status, or -1 on timeout.
  int WaitExit(std::chrono::seconds limit = std::chrono::seconds(90)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Exited()) return status_;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  void Kill() {
    if (pid_ > 0 && !exited_) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
      exited_ = true;
    }
  }

  std::string Stdout() const { return ReadFile(out_); }
  std::string Stderr() const { return ServerLines(ReadFile(err_)); }

 private:
  bool Exited() {
    if (exited_) return true;
    int st;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      if (IsWindows()) ::kill(-pid_, SIGKILL);  // wineserver and friends
      return true;
    }
    return false;
  }

  std::filesystem::path dir_, out_, err_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

inline std::filesystem::path MakeTempDir(const char* tag) {
  std::string tmpl = std::string("/tmp/srv-e2e-") + tag + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
  return std::filesystem::path(buf.data());
}

// One server over one fixture tree for a whole test suite. Each one runs in a network
// namespace of its own, entered when it starts; ending one leaves the process in a new,
// empty namespace, so suites that run one after another never meet each other's port 80.
struct RunningServer {
  std::filesystem::path dir;
  std::unique_ptr<ServerProcess> proc;
  explicit RunningServer(const char* tag, void (*populate)(const std::filesystem::path&)) {
    EnterNewNetwork();
    dir = MakeTempDir(tag);
    populate(dir);
    proc = std::make_unique<ServerProcess>(dir);
    if (!proc->WaitReady()) throw std::runtime_error("server did not start: " + proc->Stderr());
  }
  ~RunningServer() {
    proc.reset();
    try {
      EnterNewNetwork();
    } catch (...) {
    }
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;
};

// One request on a new connection, the whole reply until the server closes or goes quiet.
inline std::string Exchange(std::string_view request, bool v6 = false,
                            std::chrono::milliseconds quiet = std::chrono::milliseconds(3000)) {
  testing_support::RawConn c(80, v6);
  c.Send(request);
  return testing_support::MaskDate(c.ReadAll(quiet));
}

// A reply split at the end of its head; the head has its Date masked.
struct Reply {
  std::string head;
  std::string body;
};

inline Reply Split(const std::string& raw) {
  std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return {testing_support::MaskDate(raw), ""};
  return {testing_support::MaskDate(raw.substr(0, end + 4)), raw.substr(end + 4)};
}

// One request on a new connection that the server is expected to close after its reply.
inline Reply Fetch(std::string_view request, bool v6 = false) {
  testing_support::RawConn c(80, v6);
  c.Send(request);
  std::string raw = c.ReadAll(std::chrono::milliseconds(10000));
  EXPECT_TRUE(c.closed()) << "the server kept the connection after: " << request;
  return Split(raw);
}

// Reproducible content that no compression or sniffing shortcut could fake.
inline std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t v = gen();
    std::memcpy(s.data() + i, &v, std::min<std::size_t>(8, n - i));
  }
  return s;
}

// A test suite with a server of its own over a tree that kPopulate writes; the tree and the
// server's output files go when the suite ends.
template <const char* kTag, void (*kPopulate)(const std::filesystem::path&)>
class ServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      server_ = std::make_unique<RunningServer>(kTag, kPopulate);
    } catch (const std::exception& e) {
      start_error_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    if (!server_) return;
    std::error_code ec;
    std::filesystem::path dir = server_->dir;
    server_.reset();
    for (const char* log : {".stdout", ".stderr"}) std::filesystem::remove(dir.string() + log, ec);
    std::filesystem::remove_all(dir, ec);
  }
  void SetUp() override {
    if (!server_) GTEST_FAIL() << "no server: " << start_error_;
  }
  static std::string Content(const std::string& name) { return ReadFile(server_->dir / name); }

  static inline std::unique_ptr<RunningServer> server_;
  static inline std::string start_error_;
};

}  // namespace e2e
