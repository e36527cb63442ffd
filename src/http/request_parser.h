#pragma once
#include <cstddef>
#include <string_view>

#include "http/header_table.h"
#include "http/request.h"

namespace srv {

// Why a request head could not be accepted. Each value other than kNone has one fixed reply.
// kBadRequest and kUnsupportedTransferEncoding mean the head could not be read at all; the
// reader replaces them by kTooLarge when its read allowance is used up. The version, Host,
// name and value failures are found after reading and are never replaced.
enum class HeadError {
  kNone,
  kBadRequest,
  kTooLarge,
  kUnsupportedTransferEncoding,
  kVersionNotSupported,
  kMissingHost,
  kMalformedHost,
  kInvalidHeaderName,
  kInvalidHeaderValue,
};

// The complete bytes written to the socket for a head that failed (status line, headers and
// body; the body ends where the connection ends). Empty for kNone. The views point at static
// constants and stay valid for the life of the program.
std::string_view FixedReply(HeadError error);

// Offset of the first line feed at or after `from`, or npos.
std::size_t FindLineEnd(std::string_view data, std::size_t from);

// `block` holds the bytes that follow the request line's line feed, as far as they have
// arrived. Returns the offset just past the line feed of the first empty line ("\n" or
// "\r\n"), or npos when that line has not arrived yet. `resume` must be the start of a line
// (0 at first); on npos it is moved to the start of the last, incomplete line, so that a
// later call with more bytes continues from there instead of rescanning the whole block.
std::size_t FindHeaderBlockEnd(std::string_view block, std::size_t& resume);

// Line-by-line scan of a header block as it arrives. Besides finding its end it reports the
// header lines that can never become part of a valid head (a first line that begins with a
// blank or tab, a field line without ":") as soon as such a line is complete, so a client
// that sends one gets its 400 at once instead of after the rest of its head.
class HeaderBlockScanner {
 public:
  enum class Status { kNeedMore, kComplete, kMalformed };

  // `block` is every byte received after the request line so far (always from its start;
  // earlier lines are not looked at again).
  Status Scan(std::string_view block);
  // Offset just past the empty line; meaningful after kComplete.
  std::size_t end() const { return end_; }
  void Reset() {
    pos_ = 0;
    end_ = 0;
  }

 private:
  std::size_t pos_ = 0;  // start of the first line not yet complete
  std::size_t end_ = 0;
};

// Parses the request line (its line feed and the carriage return before it removed) into
// method, target, protocol version, path, raw query and, for absolute-form and authority
// targets, host. Returns false when the line, method, version or target is malformed (the
// plain 400 reply). Also sets `is_preface` when the line is exactly the preface line; the
// header block decides whether the request stays marked as one.
bool ParseRequestLine(std::string_view line, Request& req);

// Parses the header block: every byte after the request line up to and including the empty
// line that ends the head (bytes after that line are ignored). Must follow a successful
// ParseRequestLine on the same request. Fills the header table (canonical names, "Host"
// removed), host, body framing and the preface mark, checking the rules in an order that
// decides which failure is reported when several apply. The head-too-large failure is never
// returned here: only the reader knows how much it took from the socket.
HeadError ParseHeaderBlock(std::string_view block, Request& req);

// Whether `value` contains `token` as a whole word, ASCII case-insensitively, where words are
// delimited by blanks, commas and tabs.
bool HeaderValueHasToken(std::string_view value, std::string_view token);

// Whether any value of `name` lists `token` as one of its comma-separated items (items
// trimmed of blanks and tabs, compared ASCII case-insensitively).
bool HeaderValuesListToken(const HeaderTable& table, std::string_view name, std::string_view token);

}  // namespace srv
