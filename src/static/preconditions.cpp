#include "static/preconditions.h"

#include <cstdint>

#include "util/http_date.h"

namespace srv {
namespace {

bool IsListSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimListSpace(std::string_view s) {
  while (!s.empty() && IsListSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsListSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsEtagByte(unsigned char c) { return c == 0x21 || (c >= 0x23 && c != 0x7F); }

bool IsGetOrHead(const Request& req) { return req.IsGet() || req.IsHead(); }

// Date headers compare whole seconds: ModTime::seconds already is the floor of the time,
// and the parsed date has its fraction dropped.
bool ParseDateHeader(const Request& req, std::string_view name, std::int64_t& date) {
  const std::string_view value = req.Header(name);
  return !value.empty() && ParseHttpDate(value, date);
}

}  // namespace

std::size_t EntityTagLength(std::string_view text) {
  std::size_t i = 0;
  if (text.substr(0, 2) == "W/") i = 2;
  if (i >= text.size() || text[i] != '"') return 0;
  for (++i; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') return i + 1;
    if (!IsEtagByte(c)) return 0;
  }
  return 0;
}

EntityTagScan ScanEntityTagList(std::string_view list) {
  for (;;) {
    list = TrimListSpace(list);
    if (list.empty()) return EntityTagScan::kNoMatch;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return EntityTagScan::kWildcard;
    const std::size_t n = EntityTagLength(list);
    // A malformed element makes the rest of the list unreadable, a "*" after it included.
    if (n == 0) return EntityTagScan::kNoMatch;
    list.remove_prefix(n);
  }
}

PreconditionResult EvaluateIfMatch(const Request& req) {
  const std::string_view value = req.Header("If-Match");
  if (value.empty()) return PreconditionResult::kNone;
  return ScanEntityTagList(value) == EntityTagScan::kWildcard ? PreconditionResult::kTrue
                                                              : PreconditionResult::kFalse;
}

PreconditionResult EvaluateIfUnmodifiedSince(const Request& req, const ModTime& mod) {
  std::int64_t date = 0;
  if (IsZeroModTime(mod) || !ParseDateHeader(req, "If-Unmodified-Since", date))
    return PreconditionResult::kNone;
  return mod.seconds <= date ? PreconditionResult::kTrue : PreconditionResult::kFalse;
}

PreconditionResult EvaluateIfNoneMatch(const Request& req) {
  const std::string_view value = req.Header("If-None-Match");
  if (value.empty()) return PreconditionResult::kNone;
  return ScanEntityTagList(value) == EntityTagScan::kWildcard ? PreconditionResult::kFalse
                                                              : PreconditionResult::kTrue;
}

PreconditionResult EvaluateIfModifiedSince(const Request& req, const ModTime& mod) {
  std::int64_t date = 0;
  if (!IsGetOrHead(req) || IsZeroModTime(mod) ||
      !ParseDateHeader(req, "If-Modified-Since", date))
    return PreconditionResult::kNone;
  // A date in the future still means "not modified": the client's copy cannot be older
  // than the file.
  return mod.seconds <= date ? PreconditionResult::kFalse : PreconditionResult::kTrue;
}

PreconditionResult EvaluateIfRange(const Request& req, const ModTime& mod) {
  const std::string_view value = req.Header("If-Range");
  if (!IsGetOrHead(req) || value.empty()) return PreconditionResult::kNone;
  // There is no current entity tag for a tag to match.
  std::string_view lead = value;
  while (!lead.empty() && IsListSpace(lead.front())) lead.remove_prefix(1);
  if (EntityTagLength(lead) != 0) return PreconditionResult::kFalse;
  // Only a missing time disqualifies: a file really dated at the epoch can still be named
  // by a client that saw it, unlike for the other date headers.
  if (!mod.set) return PreconditionResult::kFalse;
  std::int64_t date = 0;
  if (!ParseHttpDate(value, date)) return PreconditionResult::kFalse;
  return mod.seconds == date ? PreconditionResult::kTrue : PreconditionResult::kFalse;
}

PreconditionDecision DecidePreconditions(const Request& req, const ModTime& mod) {
  PreconditionResult ch = EvaluateIfMatch(req);
  if (ch == PreconditionResult::kNone) ch = EvaluateIfUnmodifiedSince(req, mod);
  if (ch == PreconditionResult::kFalse) return {PreconditionDecision::kPreconditionFailed, {}};

  switch (EvaluateIfNoneMatch(req)) {
    case PreconditionResult::kFalse:
      return {IsGetOrHead(req) ? PreconditionDecision::kNotModified
                               : PreconditionDecision::kPreconditionFailed,
              {}};
    case PreconditionResult::kNone:
      if (EvaluateIfModifiedSince(req, mod) == PreconditionResult::kFalse)
        return {PreconditionDecision::kNotModified, {}};
      break;
    case PreconditionResult::kTrue:
      break;
  }

  std::string_view range = req.Header("Range");
  if (!range.empty() && EvaluateIfRange(req, mod) == PreconditionResult::kFalse) range = {};
  return {PreconditionDecision::kGoOn, range};
}

}  // namespace srv
