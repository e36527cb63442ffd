#include "http/connection.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "http/chunked.h"
#include "http/handler.h"
#include "http/request.h"
#include "http/request_parser.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "http/status.h"
#include "http/task.h"
#include "log/stderr_logger.h"
#include "mediatype/content_sniffer.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "util/http_date.h"

namespace srv {

namespace {

constexpr std::size_t kReadBuffer = 4096;
// The head may take this many bytes from the socket: 1 MiB plus the reader's read-ahead.
constexpr std::size_t kHeadAllowance = 1048576 + 4096;
// Unread request bodies are consumed up to this much so the connection can be reused.
constexpr std::int64_t kMaxPostHandlerRead = 262144;
constexpr std::size_t kOptionsBodyLimit = 4096;
constexpr std::size_t kStreamChunk = 32 * 1024;
constexpr int kLingerDelayMs = 500;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kSemicolonLine =
    "http: URL query contains semicolon, which is no longer a supported separator; parts of "
    "the query may be stripped when parsed; see https://url.spec.whatwg.org/#urlencoded-parsing";

}  // namespace

// How much of the request body has been consumed.
struct BodyState {
  BodyKind kind = BodyKind::kNone;
  std::int64_t remaining = 0;  // declared-length bodies
  bool done = true;            // the body has been read to its end
  bool failed = false;         // reading it failed or it was malformed
  bool gated = false;          // "100-continue" not yet answered
  bool continue_sent = false;
};

// Everything a connection needs while a request is in progress.
struct ConnState {
  std::vector<char> in = std::vector<char>(kReadBuffer);
  std::size_t begin = 0;  // unconsumed input is in[begin, end)
  std::size_t end = 0;
  // Bytes read from the socket for the next head before its reading began: they are charged
  // to that head's read allowance like any other.
  std::size_t taken = 0;
  Request req;
  ResponseWriter w;
  std::string out;
  std::vector<std::size_t> order;
  ChunkedDecoder chunked;
  BodyState body;

  std::size_t buffered() const { return end - begin; }
};

namespace {

// A non-negative count in decimal, written at the end of `buf`.
std::string_view FormatDecimal(char (&buf)[24], std::int64_t v) {
  char* p = buf + sizeof buf;
  std::uint64_t u = static_cast<std::uint64_t>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  return std::string_view(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

void AppendHex(std::string& out, std::uint64_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  char buf[16];
  char* p = buf + sizeof buf;
  do {
    *--p = kHex[v & 15];
    v >>= 4;
  } while (v);
  out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

// The Date value, formatted once per second per thread.
std::string_view CurrentHttpDate() {
  thread_local std::int64_t cached_second = INT64_MIN;
  thread_local char cached[29];
  std::int64_t now = platform::UnixNow();
  if (now != cached_second) {
    FormatHttpDate(now, cached);
    cached_second = now;
  }
  return std::string_view(cached, 29);
}

// A header value as it may go out: blanks and line breaks at either end go (line breaks
// inside become blanks as the value is copied).
std::string_view TrimValue(std::string_view v) {
  auto is_trim = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!v.empty() && is_trim(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_trim(v.back())) v.remove_suffix(1);
  return v;
}

// What the engine decided about a reply while building its head.
struct ReplyPlan {
  bool close_after = false;
  bool body_limit_hit = false;
  bool chunked = false;
  bool send_body = false;
  std::int64_t declared = -1;
};


}  // namespace

class Connection {
 public:
  Connection(Worker& worker, platform::NativeSocket s, Handler* handler)
      : worker_(worker), sock_(worker.loop(), s), handler_(handler) {}

  // Waits, holding nothing, until the client sends the next request.
  void Idle() { sock_.WhenReadable(&Connection::Wake, this); }

 private:
  static void Wake(void* self) { Spawn(static_cast<Connection*>(self)->Activate()); }
  Task<void> Activate();
  Task<bool> ServeOne();

 private:
  enum class HeadOutcome { kRequest, kSilent, kFixed };

  Task<std::int64_t> Fill(std::size_t limit);
  Task<HeadOutcome> ReadHead(HeadError& error);
  Task<bool> WriteBytes(std::string_view bytes);
  Task<std::int64_t> ReadBody(std::int64_t max, bool through_gate);
  Task<void> ServeOptions(ReplyPlan& plan);
  Task<void> BuildHead(ReplyPlan& plan);
  Task<std::int64_t> SendBody(const ReplyPlan& plan);
  Task<bool> CloseBody();
  Task<void> GracefulClose();
  void AppendHead(std::string_view own_cl, std::string_view own_ct, std::string_view own_conn,
                  bool own_date, bool own_te);

  Worker& worker_;
  platform::Socket sock_;
  Handler* handler_;
  std::unique_ptr<ConnState> st_;
  bool prev_post_ = false;
  bool write_failed_ = false;
  std::list<std::unique_ptr<Connection>>::iterator self_;
  friend class Worker;
};

Task<std::int64_t> Connection::Fill(std::size_t limit) {
  ConnState& st = *st_;
  if (st.end == st.in.size()) {
    if (st.begin > 0) {
      std::memmove(st.in.data(), st.in.data() + st.begin, st.end - st.begin);
      st.end -= st.begin;
      st.begin = 0;
    } else {
      st.in.resize(st.in.size() * 2);
    }
  }
  std::size_t space = std::min(st.in.size() - st.end, limit);
  std::int64_t n = co_await sock_.Read(st.in.data() + st.end, space);
  if (n > 0) st.end += static_cast<std::size_t>(n);
  co_return n;
}

Task<Connection::HeadOutcome> Connection::ReadHead(HeadError& error) {
  ConnState& st = *st_;
  std::size_t allowance = kHeadAllowance - std::min(st.taken, kHeadAllowance);
  st.taken = 0;
  auto fill = [&]() -> Task<std::int64_t> {
    std::int64_t n = co_await Fill(allowance);
    if (n > 0) allowance -= static_cast<std::size_t>(n);
    co_return n;
  };

  if (prev_post_) {
    // Some clients end a POST body with an extra line break; it must not start a request.
    while (st.buffered() < 4) {
      if (co_await fill() <= 0) break;
    }
    std::size_t k = 0;
    while (k < 4 && k < st.buffered() && (st.in[st.begin + k] == '\r' || st.in[st.begin + k] == '\n')) ++k;
    st.begin += k;
  }

  // A head that could not be read at all is too large once the allowance is spent; the
  // version, Host, name and value failures are found after reading and stand as they are.
  auto fail = [&](HeadError e) {
    const bool unreadable = e == HeadError::kBadRequest || e == HeadError::kUnsupportedTransferEncoding;
    error = allowance == 0 && unreadable ? HeadError::kTooLarge : e;
    return HeadOutcome::kFixed;
  };

  // The request line.
  std::size_t scanned = 0;
  std::size_t lf;
  bool eof = false;
  for (;;) {
    const char* base = st.in.data() + st.begin;
    const void* p = std::memchr(base + scanned, '\n', st.buffered() - scanned);
    if (p) {
      lf = static_cast<std::size_t>(static_cast<const char*>(p) - base);
      break;
    }
    scanned = st.buffered();
    if (allowance == 0) co_return fail(HeadError::kTooLarge);
    std::int64_t n = co_await fill();
    if (n < 0) co_return HeadOutcome::kSilent;
    if (n == 0) {
      if (st.buffered() == 0) co_return HeadOutcome::kSilent;
      eof = true;
      lf = st.buffered();
      break;
    }
  }
  {
    std::string_view line(st.in.data() + st.begin, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!ParseRequestLine(line, st.req)) co_return fail(HeadError::kBadRequest);
  }
  if (eof) co_return fail(HeadError::kBadRequest);

  // The header block.
  std::size_t block_start = lf + 1;
  HeaderBlockScanner scanner;
  std::size_t block_end;
  for (;;) {
    std::string_view data(st.in.data() + st.begin + block_start, st.buffered() - block_start);
    HeaderBlockScanner::Status status = scanner.Scan(data);
    if (status == HeaderBlockScanner::Status::kMalformed) co_return fail(HeadError::kBadRequest);
    if (status == HeaderBlockScanner::Status::kComplete) {
      block_end = scanner.end();
      break;
    }
    if (allowance == 0) co_return fail(HeadError::kTooLarge);
    std::int64_t n = co_await fill();
    if (n < 0) co_return HeadOutcome::kSilent;
    if (n == 0) co_return fail(HeadError::kBadRequest);
  }
  std::string_view block(st.in.data() + st.begin + block_start, block_end);
  HeadError e = ParseHeaderBlock(block, st.req);
  st.begin += block_start + block_end;
  if (e != HeadError::kNone) co_return fail(e);
  co_return HeadOutcome::kRequest;
}

Task<bool> Connection::WriteBytes(std::string_view bytes) {
  if (write_failed_) co_return false;
  if (bytes.empty()) co_return true;
  bool ok = co_await sock_.Write(bytes.data(), bytes.size());
  if (!ok) write_failed_ = true;
  co_return ok;
}

// Reads and discards up to `max` bytes of the request body. Returns the bytes consumed;
// st_->body.done tells whether the end was reached, st_->body.failed whether reading failed.
// A chunked body whose data stops exactly at `max` is read on through its framing, up to
// more data or the end: whether it ends there is decided by its bytes, not by where the
// reads happened to split them.
Task<std::int64_t> Connection::ReadBody(std::int64_t max, bool through_gate) {
  ConnState& st = *st_;
  std::int64_t consumed = 0;
  if (st_->body.done || st_->body.failed) co_return 0;
  if (through_gate && st_->body.gated && !st_->body.continue_sent) {
    st_->body.continue_sent = true;
    co_await WriteBytes(kContinue);
  }
  while (!st_->body.done && !st_->body.failed) {
    if (consumed >= max && (st_->body.kind == BodyKind::kLength || st.chunked.in_data())) break;
    if (st.buffered() == 0) {
      std::int64_t n = co_await Fill(SIZE_MAX);
      if (n <= 0) {
        st_->body.failed = true;
        break;
      }
    }
    std::string_view avail(st.in.data() + st.begin, st.buffered());
    if (st_->body.kind == BodyKind::kLength) {
      std::int64_t take = std::min<std::int64_t>({st_->body.remaining, max - consumed,
                                                  static_cast<std::int64_t>(avail.size())});
      st.begin += static_cast<std::size_t>(take);
      st_->body.remaining -= take;
      consumed += take;
      if (st_->body.remaining == 0) st_->body.done = true;
    } else {
      std::uint64_t got = 0;
      std::size_t used = st.chunked.Feed(avail, static_cast<std::uint64_t>(max - consumed), got);
      st.begin += used;
      consumed += static_cast<std::int64_t>(got);
      if (st.chunked.failed()) st_->body.failed = true;
      if (st.chunked.done()) st_->body.done = true;
    }
  }
  if (st_->body.done && st_->body.gated) st_->body.gated = false;
  co_return consumed;
}

Task<void> Connection::ServeOptions(ReplyPlan& plan) {
  ConnState& st = *st_;
  st.w.Header().Set("Content-Length", "0");
  if (st.req.HasBody()) {
    // A declared length already tells whether the body is longer than what is read of it;
    // only a chunked body needs one byte more to show it.
    const bool declared_long = st.body.kind == BodyKind::kLength &&
                               st.body.remaining > static_cast<std::int64_t>(kOptionsBodyLimit);
    std::int64_t n = co_await ReadBody(kOptionsBodyLimit + (declared_long ? 0 : 1), true);
    if (declared_long || n > static_cast<std::int64_t>(kOptionsBodyLimit)) {
      plan.close_after = true;
      plan.body_limit_hit = true;
      st.w.Header().Set("Connection", "close");
    }
  }
}

void Connection::AppendHead(std::string_view own_cl, std::string_view own_ct,
                            std::string_view own_conn, bool own_date, bool own_te) {
  ConnState& st = *st_;
  HeaderTable& h = st.w.final_header();
  const int status = st.w.status();
  const std::string_view reason = ReasonPhrase(status);

  st.order.clear();
  std::size_t bound = 64 + reason.size() + own_cl.size() + own_ct.size() + own_conn.size();
  for (std::size_t i = 0; i < h.size(); ++i) {
    st.order.push_back(i);
    bound += h[i].name.size() + h[i].value.size() + 4;
  }
  // A handful of headers: insertion sort, stable, so a name's values keep their order.
  // Names mostly differ in their first byte; only a tie there needs the whole comparison.
  auto name_less = [](const std::string& a, const std::string& b) {
    if (!a.empty() && !b.empty() && a[0] != b[0])
      return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    return a < b;
  };
  for (std::size_t i = 1; i < st.order.size(); ++i) {
    std::size_t cur = st.order[i];
    std::size_t j = i;
    while (j > 0 && name_less(h[cur].name, h[st.order[j - 1]].name)) {
      st.order[j] = st.order[j - 1];
      --j;
    }
    st.order[j] = cur;
  }

  // The head is written into room reserved once, then trimmed to what was written.
  std::string& out = st.out;
  const std::size_t start = out.size();
  out.resize(start + bound + 128);
  char* p = out.data() + start;
  auto put = [&p](std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  };
  put(st.req.AtLeast11() ? "HTTP/1.1 " : "HTTP/1.0 ");
  *p++ = static_cast<char>('0' + status / 100 % 10);
  *p++ = static_cast<char>('0' + status / 10 % 10);
  *p++ = static_cast<char>('0' + status % 10);
  *p++ = ' ';
  put(reason);
  put("\r\n");
  for (std::size_t i : st.order) {
    put(h[i].name);
    put(": ");
    char* value = p;
    std::string_view v = TrimValue(h[i].value);
    put(v);
    // Values almost never hold line breaks; only then is the copy rewritten.
    if (std::memchr(v.data(), '\r', v.size()) || std::memchr(v.data(), '\n', v.size())) {
      for (char* c = value; c < p; ++c)
        if (*c == '\r' || *c == '\n') *c = ' ';
    }
    put("\r\n");
  }
  if (own_date) {
    put("Date: ");
    put(CurrentHttpDate());
    put("\r\n");
  }
  if (!own_cl.empty()) {
    put("Content-Length: ");
    put(own_cl);
    put("\r\n");
  }
  if (!own_ct.empty()) {
    put("Content-Type: ");
    put(own_ct);
    put("\r\n");
  }
  if (!own_conn.empty()) {
    put("Connection: ");
    put(own_conn);
    put("\r\n");
  }
  if (own_te) put("Transfer-Encoding: chunked\r\n");
  put("\r\n");
  out.resize(static_cast<std::size_t>(p - out.data()));
}

Task<void> Connection::BuildHead(ReplyPlan& plan) {
  ConnState& st = *st_;
  const Request& req = st.req;
  ResponseWriter& w = st.w;
  HeaderTable& h = w.final_header();
  const int status = w.status();
  const bool body_allowed = BodyAllowedForStatus(status);
  const bool is_head = req.IsHead();
  const bool is_10 = !req.AtLeast11();
  plan.declared = w.declared_length();

  // 1. A reply that fit in the reply buffer gets its exact length.
  char cl_buf[24];
  std::string_view own_cl;
  if (w.finished_at_head() && body_allowed && !h.Has("Content-Length") &&
      !h.Has("Transfer-Encoding") && (!is_head || !w.first_block().empty())) {
    plan.declared = static_cast<std::int64_t>(w.first_block().size());
    own_cl = FormatDecimal(cl_buf, plan.declared);
  }

  // 2. Keep-alive for HTTP/1.0 clients that ask for it, when the reply's end is known.
  std::string_view own_conn;
  std::string_view first_conn = req.header.Get("Connection");
  if (is_10 && HeaderValueHasToken(first_conn, "keep-alive") &&
      (is_head || plan.declared >= 0 || !body_allowed)) {
    if (!h.Has("Connection")) own_conn = "keep-alive";
  } else {
    bool asks_close = HeaderValuesListToken(req.header, "Connection", "close") ||
                      HeaderValueHasToken(first_conn, "close") ||
                      (is_10 && !HeaderValuesListToken(req.header, "Connection", "keep-alive"));
    if (is_10 || asks_close) plan.close_after = true;
  }
  // 3.
  if (h.Get("Connection") == "close") plan.close_after = true;
  // 4. A client still waiting for "100 Continue" will not send a next request we could read.
  if (st_->body.gated && !st_->body.done) plan.close_after = true;
  // 5. Consume an unread body so the connection can carry the next request.
  if (!plan.close_after && req.HasBody() && !st_->body.done) {
    bool too_big = false;
    if (st_->body.failed) {
      plan.close_after = true;
    } else if (st_->body.kind == BodyKind::kLength && st_->body.remaining >= kMaxPostHandlerRead) {
      too_big = true;
    } else {
      std::int64_t n = co_await ReadBody(kMaxPostHandlerRead + 1, false);
      if (st_->body.failed) {
        plan.close_after = true;
      } else if (!st_->body.done && n >= kMaxPostHandlerRead + 1) {
        too_big = true;
      }
    }
    if (too_big) {
      plan.close_after = true;
      plan.body_limit_hit = true;
      h.Del("Connection");
      own_conn = "close";
    }
  }
  // 6. Bodiless statuses lose their framing headers; untyped bodies get a sniffed type.
  std::string_view own_ct;
  if (!body_allowed) {
    h.Del("Content-Length");
    h.Del("Transfer-Encoding");
    if (status == 304) h.Del("Content-Type");
  } else if (!h.Has("Content-Type") && h.Get("Content-Encoding").empty() &&
             !h.Has("Transfer-Encoding") && !w.first_block().empty()) {
    own_ct = ContentSniffer::Detect(w.first_block());
  }
  // 7.
  bool own_date = !h.Has("Date");
  // 8. Framing.
  bool own_te = false;
  if (is_head || !body_allowed) {
    h.Del("Transfer-Encoding");
  } else if (plan.declared >= 0) {
    h.Del("Transfer-Encoding");
    plan.send_body = true;
  } else if (!is_10) {
    plan.chunked = true;
    plan.send_body = true;
    own_te = true;
    h.Del("Content-Length");
    h.Del("Transfer-Encoding");
  } else {
    plan.close_after = true;
    plan.send_body = true;
    h.Del("Transfer-Encoding");
  }
  // 9. A closing reply says so, unless the handler already did.
  if (plan.close_after && !HeaderValueHasToken(h.Get("Connection"), "close")) {
    h.Del("Connection");
    if (!is_10) own_conn = "close";
  }
  AppendHead(own_cl, own_ct, own_conn, own_date, own_te);
}

Task<std::int64_t> Connection::SendBody(const ReplyPlan& plan) {
  ConnState& st = *st_;
  ResponseWriter& w = st.w;
  std::string& out = st.out;
  std::int64_t sent = 0;
  auto frame = [&](std::string_view bytes) {
    if (plan.chunked) {
      AppendHex(out, bytes.size());
      out.append("\r\n");
    }
    out.append(bytes);
    if (plan.chunked) out.append("\r\n");
  };
  std::vector<char> scratch;
  for (ResponseWriter::Segment& seg : w.segments()) {
    if (write_failed_) break;
    if (seg.kind == ResponseWriter::Segment::Kind::kBytes) {
      frame(w.bytes(seg));
      sent += static_cast<std::int64_t>(seg.size);
      continue;
    }
    if (seg.kind == ResponseWriter::Segment::Kind::kFile && !plan.chunked) {
      if (!co_await WriteBytes(out)) break;
      out.clear();
      std::int64_t n = co_await sock_.SendFile(*seg.file, seg.offset, seg.length);
      sent += n;
      if (sock_.failed()) write_failed_ = true;
      if (n < seg.length) break;
      continue;
    }
    // Bodies produced as they go (and file bodies inside chunked replies) are copied.
    scratch.resize(kStreamChunk);
    std::int64_t left = seg.length;
    bool short_body = false;
    while (left > 0 && !write_failed_) {
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, kStreamChunk));
      std::size_t n;
      if (seg.kind == ResponseWriter::Segment::Kind::kStream) {
        n = seg.stream->Next(scratch.data(), want);
      } else {
        std::int64_t r = seg.file->ReadAt(scratch.data(), want, seg.offset + (seg.length - left));
        n = r > 0 ? static_cast<std::size_t>(r) : 0;
      }
      if (n == 0) {
        short_body = true;
        break;
      }
      n = std::min<std::size_t>(n, want);
      frame(std::string_view(scratch.data(), n));
      left -= static_cast<std::int64_t>(n);
      sent += static_cast<std::int64_t>(n);
      if (out.size() >= kStreamChunk) {
        co_await WriteBytes(out);
        out.clear();
      }
    }
    if (short_body) break;
  }
  if (plan.chunked) out.append("0\r\n\r\n");
  co_await WriteBytes(out);
  out.clear();
  co_return sent;
}

// Reads what is left of an unread body when the reply is done. Returns false when the body
// was abandoned.
Task<bool> Connection::CloseBody() {
  const Request& req = st_->req;
  if (st_->body.done || st_->body.failed || !req.HasBody()) co_return true;
  if (st_->body.kind == BodyKind::kLength) {
    bool closing = HeaderValuesListToken(req.header, "Connection", "close") ||
                   (!req.AtLeast11() && !HeaderValuesListToken(req.header, "Connection", "keep-alive"));
    if (closing) co_return true;
    if (st_->body.remaining > kMaxPostHandlerRead) co_return false;
  }
  std::int64_t n = co_await ReadBody(kMaxPostHandlerRead, false);
  co_return !(n == kMaxPostHandlerRead && !st_->body.done);
}

Task<void> Connection::GracefulClose() {
  sock_.ShutdownSend();
  co_await sock_.Sleep(kLingerDelayMs);
  sock_.Close();
}

Task<void> Connection::Activate() {
  // A client that keeps its connection full of requests must not keep the loop from the
  // other connections: after this many in a row, the others get their turn.
  constexpr int kRequestsPerTurn = 32;
  int in_turn = 0;
  for (;;) {
    if (!st_ || st_->buffered() == 0) {
      // Between requests: read what is already there without waiting; otherwise give the
      // working state back and wait holding nothing.
      if (!sock_.drained()) {
        if (!st_) st_ = worker_.Acquire();
        ConnState& st = *st_;
        std::int64_t n = sock_.TryRead(st.in.data(), st.in.size());
        if (n == 0 || n == -1) {
          worker_.Forget(this);  // closed before a new request began: nothing to answer
          co_return;
        }
        if (n > 0) {
          // Whatever was buffered has been used up: the read starts the buffer afresh.
          st.begin = 0;
          st.end = st.taken = static_cast<std::size_t>(n);
        }
      }
      if (!st_ || st_->buffered() == 0) {
        if (st_) worker_.Release(std::move(st_));
        Idle();
        co_return;
      }
    }
    if (!co_await ServeOne()) {
      worker_.Forget(this);
      co_return;
    }
    if (++in_turn == kRequestsPerTurn) {
      in_turn = 0;
      co_await sock_.Turn();
    }
  }
}

// Reads one request and answers it. Returns whether the connection carries another.
Task<bool> Connection::ServeOne() {
  ConnState& st = *st_;
  st.req.header.Clear();
  HeadError herr = HeadError::kNone;
  HeadOutcome outcome = co_await ReadHead(herr);
  if (outcome == HeadOutcome::kSilent) co_return false;
  if (outcome == HeadOutcome::kFixed) {
    co_await WriteBytes(FixedReply(herr));
    if (herr == HeadError::kTooLarge) co_await GracefulClose();
    co_return false;
  }
  Request& req = st.req;
  prev_post_ = req.method == "POST";

  BodyState& body = st.body;
  body = BodyState{};
  body.kind = req.body;
  body.done = !req.HasBody();
  body.remaining = req.body == BodyKind::kLength ? req.content_length : 0;
  if (req.body == BodyKind::kChunked) st.chunked.Reset();

  st.w.Reset();
  ReplyPlan plan;
  if (req.is_preface) plan.close_after = true;

  std::string_view expect = req.header.Get("Expect");
  bool dispatch = true;
  if (HeaderValueHasToken(expect, "100-continue")) {
    if (req.AtLeast11() && req.HasBody()) body.gated = true;
  } else if (!expect.empty()) {
    st.w.Header().Set("Connection", "close");
    st.w.WriteHeader(417);
    dispatch = false;
    plan.close_after = true;
  }

  if (dispatch) {
    if (req.method == "OPTIONS" && req.target == "*") {
      co_await ServeOptions(plan);
    } else {
      std::string failure, trace;
      // The last read may have brought more than this request: its stamp is never earlier.
      st.req.arrived = sock_.last_arrival();
      try {
        (handler_ ? handler_ : &Router::Default())->Serve(req, st.w);
      } catch (const HandlerFailure& e) {
        failure = e.what();
        trace = e.trace();
      } catch (const std::exception& e) {
        failure = e.what();
        trace = "(no trace)\n";
      }
      if (!failure.empty()) {
        if (trace.size() > 65536) trace.resize(65536);
        StderrLogger::Print("http: panic serving " + sock_.PeerAddress() + ": " + failure + "\n" + trace);
        sock_.Close();
        co_return false;
      }
    }
    if (req.raw_query.find(';') != std::string::npos) StderrLogger::Print(kSemicolonLine);
  }

  st.w.Finish();
  st.out.clear();
  co_await BuildHead(plan);
  std::int64_t sent = 0;
  if (plan.send_body) {
    sent = co_await SendBody(plan);
  } else {
    co_await WriteBytes(st.out);
    st.out.clear();
  }
  bool abandoned = !(co_await CloseBody());

  bool reuse = !plan.close_after && !write_failed_ && !abandoned;
  if (reuse && !req.IsHead() && plan.declared >= 0 && BodyAllowedForStatus(st.w.status()) &&
      sent != plan.declared)
    reuse = false;
  if (!reuse) {
    if (plan.body_limit_hit || abandoned) co_await GracefulClose();
    co_return false;
  }
  co_return true;
}

Worker::Worker(Handler* handler) : handler_(handler) {}
Worker::~Worker() = default;

std::unique_ptr<ConnState> Worker::Acquire() {
  if (pool_.empty()) return std::make_unique<ConnState>();
  std::unique_ptr<ConnState> st = std::move(pool_.back());
  pool_.pop_back();
  return st;
}

void Worker::Release(std::unique_ptr<ConnState> st) {
  st->begin = st->end = st->taken = 0;
  if (st->in.size() > 4 * kReadBuffer) {
    st->in.assign(kReadBuffer, 0);
    st->in.shrink_to_fit();
  }
  if (st->out.capacity() > 64 * 1024) std::string().swap(st->out);
  st->w.Trim();
  pool_.push_back(std::move(st));
}

void Worker::Start(platform::NativeSocket s) {
  conns_.push_front(std::make_unique<Connection>(*this, s, handler_));
  Connection* c = conns_.front().get();
  c->self_ = conns_.begin();
  // The request has usually arrived with the connection: serve it now if it is there.
  Spawn(c->Activate());
}

void Worker::Forget(Connection* c) {
  if (c->st_) Release(std::move(c->st_));
  conns_.erase(c->self_);
}

}  // namespace srv
