// Many idle keep-alive connections are held open and each is served again afterwards.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <vector>

#include "e2e_fixture.h"

namespace {

void Populate(const std::filesystem::path& d) { e2e::WriteFile(d / "ping.txt", "pong"); }

// Opens 10,000 connections one after another, each answered once before the next one opens. Then
// it asks on every connection again. Both rounds must get "pong" back, and the server must write
// nothing to its standard error.
TEST(Capacity, TenThousandIdleKeepAliveConnections) {
  constexpr int kConnections = 10000;
  rlimit rl;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  // Needs 10,000 sockets plus headroom. The soft limit is raised to the hard one, and the test is
  // skipped when even that is too low.
  if (rl.rlim_cur < kConnections + 100) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  if (rl.rlim_cur < kConnections + 100) GTEST_SKIP() << "the hard open-file limit is below " << kConnections;

  e2e::RunningServer server("capacity", Populate);
  const std::string request = "GET /ping.txt HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<std::unique_ptr<testing_support::RawConn>> conns;
  conns.reserve(kConnections);
  int first_ok = 0;
  for (int i = 0; i < kConnections; ++i) {
    conns.push_back(std::make_unique<testing_support::RawConn>(80, i % 2 == 1));
    conns.back()->Send(request);
    if (conns.back()->ReadResponse().ends_with("\r\n\r\npong")) ++first_ok;
  }
  EXPECT_EQ(first_ok, kConnections);
  // Every connection is still open and answers again.
  int second_ok = 0;
  for (auto& c : conns) {
    c->Send(request);
    if (c->ReadResponse().ends_with("\r\n\r\npong")) ++second_ok;
  }
  EXPECT_EQ(second_ok, kConnections);
  EXPECT_EQ(server.proc->Stderr(), "");
}

}  // namespace
