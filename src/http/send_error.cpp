/*
 * Writes a plain-text error reply. The content type and nosniff header are set before the status,
 * and the body is the message followed by a line feed.
 */
#include "http/send_error.h"

#include <string>

#include "http/response_writer.h"

namespace srv {

void SendError(ResponseWriter& w, std::string_view message, int status) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body;
  body.reserve(message.size() + 1);
  body.append(message).push_back('\n');
  w.Write(body);
}

}  // namespace srv
