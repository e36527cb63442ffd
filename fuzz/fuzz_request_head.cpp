// Arbitrary bytes through the request-head reader and the chunked body decoder, checking
// what must hold for any input: no crash, incremental and one-shot scans agree, and a head
// that is accepted is well formed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/chunked.h"
#include "http/request_parser.h"

namespace {

using srv::BodyKind;
using srv::HeadError;
using srv::Request;

constexpr std::size_t kNpos = std::string_view::npos;

// Aborting makes the fuzzer record the input as a failure.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Accepts the HTTP token characters: digits, letters and the listed punctuation.
bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != kNpos;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsTokenChar(c)) return false;
  return true;
}

// Header fields are compared by position, so the same fields in another order count as different.
bool SameRequest(const Request& a, const Request& b) {
  if (a.method != b.method || a.target != b.target || a.proto_major != b.proto_major ||
      a.proto_minor != b.proto_minor || a.path != b.path || a.raw_query != b.raw_query ||
      a.host != b.host || a.body != b.body || a.content_length != b.content_length ||
      a.is_preface != b.is_preface || a.header.size() != b.header.size())
    return false;
  for (std::size_t i = 0; i < a.header.size(); ++i)
    if (a.header[i].name != b.header[i].name || a.header[i].value != b.header[i].value)
      return false;
  return true;
}

void CheckAccepted(const Request& req) {
  Check(IsToken(req.method));
  Check(req.path.empty() || req.path[0] == '/' || req.path == "*");
  Check(req.proto_major >= 0 && req.proto_major <= 1000000);
  Check(req.proto_minor >= 0 && req.proto_minor <= 1000000);
  Check(req.content_length >= 0);
  // An accepted head never keeps Host among its header fields.
  Check(!req.header.Has("Host"));
  if (req.body == BodyKind::kChunked) Check(!req.header.Has("Content-Length"));
  if (req.IsHead()) Check(req.body == BodyKind::kNone);
  if (req.is_preface) Check(req.method == "PRI" && req.target == "*" && req.header.empty());
  for (const auto& f : req.header) {
    Check(IsToken(f.name));
    for (char c : f.value) {
      const auto u = static_cast<unsigned char>(c);
      // Only tab and bytes from 0x20 up, except DEL, may stay in a value, so CR, LF and NUL never
      // get through.
      Check(c == '\t' || (u >= 0x20 && u != 0x7f));
    }
  }
}

// The chunked decoder must give the same result however the bytes are cut.
void FuzzChunked(std::string_view body, std::size_t piece, std::uint64_t limit) {
  // One feed of the whole body sets the expected result. It may use no more than it is given, it
  // counts exactly the bytes it appends within the limit, and it is never both done and failed.
  srv::ChunkedDecoder whole;
  std::uint64_t whole_bytes = 0;
  std::string whole_out;
  const std::size_t whole_used = whole.Feed(body, limit, whole_bytes, &whole_out);
  Check(whole_used <= body.size());
  Check(whole_bytes == whole_out.size() && whole_bytes <= limit);
  Check(!(whole.done() && whole.failed()));

  srv::ChunkedDecoder pieces;
  std::uint64_t bytes = 0;
  std::string out;
  std::size_t used = 0;
  // Feeds slices of `piece` bytes until the decoder ends, fails or stops short.
  while (used < body.size() && !pieces.done() && !pieces.failed()) {
    const std::string_view part = body.substr(used, piece);
    const std::size_t n = pieces.Feed(part, limit, bytes, &out);
    used += n;
    // A short take means the decoder paused, for instance at the limit inside data. Without the
    // break, the next call would take 0 bytes and the loop would never end.
    if (n < part.size()) break;
  }
  Check(used == whole_used);
  Check(out == whole_out);
  Check(pieces.done() == whole.done() && pieces.failed() == whole.failed());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // Slices are 1 to 16 bytes long, chosen by the first byte; empty input has no first byte and
  // uses 1.
  const std::size_t piece = size == 0 ? 1 : (data[0] % 16) + 1;
  // The decoder on its own as well, so its inputs need not first pass as a head.
  FuzzChunked(in, piece, UINT64_MAX);

  const std::size_t lf = srv::FindLineEnd(in, 0);
  // With no line end, the whole input is tried as a request line, and only its method's shape is
  // checked.
  if (lf == kNpos) {
    Request req;
    if (srv::ParseRequestLine(in, req)) Check(IsToken(req.method));
    return 0;
  }
  std::string_view line = in.substr(0, lf);
  // A CR before the LF is dropped from the request line.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string_view block = in.substr(lf + 1);

  // Finding the end of the block: one call, pieces, and the validating scanner agree.
  std::size_t resume = 0;
  const std::size_t end = srv::FindHeaderBlockEnd(block, resume);
  // A found end lies just past a line feed, so end is at least 1 and end - 1 is a valid index.
  Check(end == kNpos || (end <= block.size() && block[end - 1] == '\n'));
  std::size_t r = 0;
  std::size_t end_in_pieces = kNpos;
  srv::HeaderBlockScanner scanner;
  auto status = srv::HeaderBlockScanner::Status::kNeedMore;
  // Grows the visible prefix by `piece`, from empty up to the whole block. The resume cursor may
  // only move forward and stay inside the prefix. End-finding stops once an end is found, and the
  // scanner is called again only while it needs more.
  for (std::size_t have = 0;; have = std::min(block.size(), have + piece)) {
    const std::size_t before = r;
    if (end_in_pieces == kNpos) end_in_pieces = srv::FindHeaderBlockEnd(block.substr(0, have), r);
    Check(r >= before && r <= have);
    if (status == srv::HeaderBlockScanner::Status::kNeedMore)
      status = scanner.Scan(block.substr(0, have));
    if (have == block.size()) break;
  }
  Check(end_in_pieces == end);
  if (status == srv::HeaderBlockScanner::Status::kComplete) Check(scanner.end() == end);
  if (status == srv::HeaderBlockScanner::Status::kNeedMore) Check(end == kNpos);

  Request fresh;
  if (!srv::ParseRequestLine(line, fresh)) return 0;
  // An unfinished or malformed block must give kBadRequest. Parsing alone never gives kTooLarge,
  // and a fixed reply exists exactly for the errors.
  const HeadError error = srv::ParseHeaderBlock(end == kNpos ? block : block.substr(0, end), fresh);
  if (status == srv::HeaderBlockScanner::Status::kMalformed || end == kNpos)
    Check(error == HeadError::kBadRequest);
  Check(error != HeadError::kTooLarge);
  Check((error == HeadError::kNone) == srv::FixedReply(error).empty());

  // A request object that served a busy request before must end up the same as a fresh one.
  Request reused;
  Check(srv::ParseRequestLine("PRI * HTTP/2.0", reused));
  Check(srv::ParseHeaderBlock("\r\n", reused) == HeadError::kNone);
  Check(srv::ParseRequestLine("POST http://u@x:1/a%2Fb?q HTTP/1.1", reused));
  Check(srv::ParseHeaderBlock("Host: a\r\nContent-Length: 5\r\nX: y\r\n\r\n", reused) ==
        HeadError::kNone);
  Check(srv::ParseRequestLine(line, reused));
  Check(srv::ParseHeaderBlock(end == kNpos ? block : block.substr(0, end), reused) == error);
  if (error != HeadError::kNone) return 0;
  Check(SameRequest(fresh, reused));
  CheckAccepted(fresh);

  // An accepted head always has a found end, so the body starts right after it.
  const std::string_view body = block.substr(end);
  FuzzChunked(body, piece, UINT64_MAX);
  // A limit from 0 to 63 makes the decoder stop inside data.
  FuzzChunked(body, piece, size % 64);
  return 0;
}
