#include "http/response_writer.h"

#include <utility>

#include "http/status.h"
#include "platform/file.h"
#include "platform/loop_pass.h"

namespace srv {
namespace {

// Files up to this size are copied into the reply with the head, so a small reply leaves
// in one write; larger ones go to the system's file-transmission call.
constexpr std::int64_t kInlineFileBytes = 16 * 1024;
// The bytes of a file body that go through the reply buffer before the head is decided.
constexpr std::int64_t kSniffBytes = 512;

bool ParseDeclaredLength(std::string_view v, std::int64_t& out) {
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty()) return false;
  std::int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
    if (n > (INT64_MAX - (c - '0')) / 10) return false;
    n = n * 10 + (c - '0');
  }
  out = n;
  return true;
}

// File bytes read inline during the current pass of this thread's event loop, by opened file
// and range. Requests that arrive together share an opened file, and so read its bytes once.
struct KeptBytes {
  std::shared_ptr<platform::File> file;
  std::int64_t offset = 0;
  std::string bytes;
  void Release() { file.reset(); }
};

thread_local platform::PassKept<KeptBytes, 8> kept_bytes;

}  // namespace

void ResponseWriter::Reset() {
  header_.Clear();
  late_header_.Clear();
  status_ = 0;
  head_decided_ = false;
  finished_at_head_ = false;
  declared_ = -1;
  written_ = 0;
  buf_.clear();
  body_.clear();
  first_begin_ = first_size_ = 0;
  segments_.clear();
}

void ResponseWriter::Trim() {
  if (body_.capacity() > 64 * 1024) std::string().swap(body_);
  if (segments_.capacity() > 64) std::vector<Segment>().swap(segments_);
}

void ResponseWriter::WriteHeader(int status) {
  if (status_ != 0) return;
  status_ = status;
  std::int64_t n;
  if (header_.Has("Content-Length") && ParseDeclaredLength(header_.Get("Content-Length"), n))
    declared_ = n;
}

void ResponseWriter::Emit(std::string_view block) {
  if (!head_decided_) {
    head_decided_ = true;
    first_begin_ = body_.size();
    first_size_ = block.size();
  }
  if (block.empty()) return;
  Segment s;
  s.kind = Segment::Kind::kBytes;
  s.begin = body_.size();
  s.size = block.size();
  body_.append(block);
  segments_.push_back(std::move(s));
}

void ResponseWriter::EmitBuffered() {
  std::string block;
  block.swap(buf_);
  Emit(block);
  block.clear();
  buf_.swap(block);  // keep the buffer's storage
}

void ResponseWriter::Write(std::string_view p) {
  if (status_ == 0) WriteHeader(200);
  if (!BodyAllowedForStatus(status_)) return;
  written_ += static_cast<std::int64_t>(p.size());
  while (p.size() > kReplyBuffer - buf_.size()) {
    if (buf_.empty()) {
      // A large write into an empty buffer goes on whole.
      Emit(p);
      return;
    }
    std::size_t n = kReplyBuffer - buf_.size();
    buf_.append(p.substr(0, n));
    p.remove_prefix(n);
    EmitBuffered();
  }
  buf_.append(p);
}

void ResponseWriter::WriteFile(std::shared_ptr<platform::File> file, std::int64_t offset,
                               std::int64_t length) {
  if (status_ == 0) WriteHeader(200);
  if (!BodyAllowedForStatus(status_) || length <= 0) return;
  // Small bodies, and the first bytes of any body, go through the reply buffer so that the
  // head is decided on them; the rest is handed to the system when the reply is sent.
  std::int64_t inline_bytes = length <= kInlineFileBytes ? length : kSniffBytes;
  if (head_decided_ && length > kInlineFileBytes) inline_bytes = 0;
  if (inline_bytes > 0) {
    const std::size_t want = static_cast<std::size_t>(inline_bytes);
    std::string_view bytes;
    if (const KeptBytes* kept = kept_bytes.Find(
            [&](const KeptBytes& k) { return k.file == file && k.offset == offset && k.bytes.size() == want; })) {
      bytes = kept->bytes;
    } else {
      KeptBytes* slot = kept_bytes.Next();
      std::string& dst = slot ? slot->bytes : scratch_;
      dst.resize(want);
      std::size_t got = 0;
      while (got < want) {
        std::int64_t r = file->ReadAt(dst.data() + got, want - got, offset + static_cast<std::int64_t>(got));
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      dst.resize(got);
      if (slot) {
        slot->file = got == want ? file : nullptr;  // a short read is nothing to share
        slot->offset = offset;
      }
      bytes = dst;
    }
    Write(bytes);
    const auto got = static_cast<std::int64_t>(bytes.size());
    if (got < inline_bytes) return;  // the file came up short: the body ends here
    offset += got;
    length -= got;
    if (length == 0) return;
  }
  if (!buf_.empty() || !head_decided_) EmitBuffered();
  Segment s;
  s.kind = Segment::Kind::kFile;
  s.file = std::move(file);
  s.offset = offset;
  s.length = length;
  segments_.push_back(std::move(s));
}

void ResponseWriter::WriteStream(std::unique_ptr<BodyStream> stream, std::int64_t length) {
  if (status_ == 0) WriteHeader(200);
  if (!BodyAllowedForStatus(status_) || length <= 0) return;
  if (!buf_.empty() || !head_decided_) EmitBuffered();
  Segment s;
  s.kind = Segment::Kind::kStream;
  s.stream = std::move(stream);
  s.length = length;
  segments_.push_back(std::move(s));
}

void ResponseWriter::Finish() {
  if (status_ == 0) WriteHeader(200);
  if (!head_decided_) {
    head_decided_ = true;
    finished_at_head_ = true;
    first_begin_ = body_.size();
    first_size_ = buf_.size();
    if (!buf_.empty()) {
      Segment s;
      s.begin = body_.size();
      s.size = buf_.size();
      if (body_.empty()) {
        body_.swap(buf_);  // nothing was passed on before: the buffer becomes the body
      } else {
        body_.append(buf_);
      }
      segments_.push_back(std::move(s));
    }
    buf_.clear();
    return;
  }
  if (!buf_.empty()) EmitBuffered();
}

}  // namespace srv
