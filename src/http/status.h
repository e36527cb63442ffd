#pragma once
#include <string_view>

namespace srv {

// The reason phrase of a status code this server sends ("" for any other code).
std::string_view ReasonPhrase(int code);

// Replies with these codes never carry a body.
inline bool BodyAllowedForStatus(int code) {
  return !((code >= 100 && code <= 199) || code == 204 || code == 304);
}

}  // namespace srv
