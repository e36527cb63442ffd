/*
 * Maps each status code this server sends to its standard reason phrase. The switch has no entry
 * for other codes.
 */
#include "http/status.h"

namespace srv {

std::string_view ReasonPhrase(int code) {
  switch (code) {
    case 100: return "Continue";
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 412: return "Precondition Failed";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    // Any unlisted code, such as 204, yields an empty phrase rather than a failure, so callers
    // must cope with an empty string.
    default: return "";
  }
}

}  // namespace srv
