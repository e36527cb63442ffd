// Serves the working directory on port 80 until serving fails.
#include "http/http_server.h"
#include "http/router.h"
#include "log/stderr_logger.h"
#include "platform/system.h"
#include "static/static_file_handler.h"

int main() {
  srv::platform::PrepareProcess();
  srv::StaticFileHandler files("./");
  srv::Router::Default().Register("/", &files);
  srv::HttpServer server(":80");
  srv::StderrLogger::Fatal(server.Run());
}
