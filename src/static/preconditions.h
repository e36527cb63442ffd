#pragma once
#include <cstddef>
#include <string_view>

#include "http/request.h"
#include "util/modtime.h"

namespace srv {

// The outcome of one conditional header: kNone when it is absent, does not apply to the
// method, or (for the date headers) cannot be used.
enum class PreconditionResult { kNone, kTrue, kFalse };

// Length of the well-formed entity tag ("W/" optional, then a quoted string) at the start
// of text, or 0 when text does not start with one.
std::size_t EntityTagLength(std::string_view text);

enum class EntityTagScan { kWildcard, kNoMatch };

// Scans an If-Match / If-None-Match list. This server never has an entity tag of its own,
// so only a "*" reached before any malformed element can match.
EntityTagScan ScanEntityTagList(std::string_view list);

PreconditionResult EvaluateIfMatch(const Request& req);
PreconditionResult EvaluateIfUnmodifiedSince(const Request& req, const ModTime& mod);
PreconditionResult EvaluateIfNoneMatch(const Request& req);
PreconditionResult EvaluateIfModifiedSince(const Request& req, const ModTime& mod);
PreconditionResult EvaluateIfRange(const Request& req, const ModTime& mod);

struct PreconditionDecision {
  enum Kind { kGoOn, kNotModified, kPreconditionFailed };
  Kind kind = kGoOn;
  // The Range header to honour: empty when there is none or If-Range did not hold.
  // Points into the request's header table.
  std::string_view range;
};

// Applies every conditional header of a request for a file with modification time `mod`.
// kNotModified is answered with 304, kPreconditionFailed with 412; `range` is meaningful
// only for kGoOn.
PreconditionDecision DecidePreconditions(const Request& req, const ModTime& mod);

}  // namespace srv
