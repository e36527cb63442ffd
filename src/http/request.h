#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "http/header_table.h"
#include "platform/loop_pass.h"

namespace srv {

enum class BodyKind { kNone, kLength, kChunked };

// One request as handed to handlers. The connection reuses one of these per thread, so
// every field is overwritten by the next request's head.
struct Request {
  std::string method;      // as sent, case preserved
  std::string target;      // request target exactly as received
  int proto_major = 1;
  int proto_minor = 1;
  std::string path;        // percent-decoded path of the target (may hold any byte)
  std::string raw_query;   // text after the first '?', undecoded
  std::string host;        // authority of an absolute-form target, else the Host header
  HeaderTable header;      // canonical names; Host removed
  BodyKind body = BodyKind::kNone;
  std::int64_t content_length = 0;  // for BodyKind::kLength
  bool is_preface = false;          // "PRI * HTTP/2.0" with no header lines
  // When the system took in the last bytes read with the request (platform/loop_pass.h);
  // the largest value when unknown.
  std::int64_t arrived = platform::kArrivalUnknown;

  bool AtLeast11() const { return proto_major > 1 || (proto_major == 1 && proto_minor >= 1); }
  bool IsGet() const { return method == "GET"; }
  bool IsHead() const { return method == "HEAD"; }
  // First value of a header; an empty value counts as absent.
  std::string_view Header(std::string_view name) const { return header.Get(name); }
  bool HasBody() const {
    return body == BodyKind::kChunked || (body == BodyKind::kLength && content_length != 0);
  }
};

}  // namespace srv
