// A multipart reply whose boundary cannot be drawn fails its request as a whole.
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace {

bool FailingRandom(void*, std::size_t) { return false; }

TEST(HandlerFailure, BoundaryThatCannotBeDrawnEndsOnlyItsConnection) {
  itest::Server();  // the tree, and standard error in the log file
  srv::Router router;
  srv::StaticFileHandler files{"./"};
  files.set_random_source_for_testing(&FailingRandom);
  router.Register("/", &files);
  auto server = std::make_unique<srv::HttpServer>(":0", &router);
  std::string error;
  ASSERT_TRUE(server->Listen(error)) << error;
  const unsigned short port = server->port();
  std::thread([s = server.release()] { s->Serve(); }).detach();  // lives as long as the process

  std::size_t before = itest::ReadLog().size();
  testing_support::RawConn c(port);
  c.Send("GET /ten.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1,3-4\r\n\r\n");
  EXPECT_EQ(c.ReadAll(), "");
  EXPECT_TRUE(c.closed());
  std::string log = itest::ReadLog().substr(before);
  EXPECT_NE(log.find(" http: panic serving 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find(": failed to draw a multipart boundary from the system's random source\n"), std::string::npos)
      << log;

  // One range needs no boundary; the server goes on serving.
  testing_support::RawConn d(port);
  d.Send("GET /ten.txt HTTP/1.1\r\nHost: x\r\nRange: bytes=3-4\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(d.ReadAll().ends_with("\r\n\r\n34"));
}

}  // namespace
