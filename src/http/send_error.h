#pragma once
#include <string_view>

namespace srv {

class ResponseWriter;

// A short plain-text error reply: the message and a line feed.
void SendError(ResponseWriter& w, std::string_view message, int status);

}  // namespace srv
