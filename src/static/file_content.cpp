#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "http/connection.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/send_error.h"
#include "mediatype/content_sniffer.h"
#include "mediatype/media_type_table.h"
#include "static/byte_range.h"
#include "static/preconditions.h"
#include "static/static_file_handler.h"
#include "util/http_date.h"

namespace srv {

namespace {

constexpr std::size_t kSniffLength = 512;

// The multipart body, produced part by part while it is sent: delimiters and part headers
// are made when their part comes up, and range bytes are read straight from the file.
class MultipartStream : public BodyStream {
 public:
  MultipartStream(std::shared_ptr<platform::File> file, std::vector<ByteRange> ranges,
                  std::string boundary, std::string media_type, std::int64_t size)
      : file_(std::move(file)),
        ranges_(std::move(ranges)),
        boundary_(std::move(boundary)),
        media_type_(std::move(media_type)),
        size_(size) {}

  std::size_t Next(char* buf, std::size_t cap) override {
    std::size_t n = 0;
    while (n < cap && !finished_) {
      if (pending_pos_ < pending_.size()) {
        std::size_t k = std::min(cap - n, pending_.size() - pending_pos_);
        std::copy_n(pending_.data() + pending_pos_, k, buf + n);
        pending_pos_ += k;
        n += k;
        continue;
      }
      if (left_in_part_ > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left_in_part_, cap - n));
        const ByteRange& r = ranges_[part_ - 1];
        std::int64_t got = file_->ReadAt(buf + n, want, r.start + (r.length - left_in_part_));
        if (got <= 0) {
          // The file is shorter than it was, or unreadable: the body ends here, short.
          finished_ = true;
          break;
        }
        left_in_part_ -= got;
        n += static_cast<std::size_t>(got);
        continue;
      }
      pending_.clear();
      pending_pos_ = 0;
      if (part_ < ranges_.size()) {
        AppendPartDelimiter(pending_, part_, boundary_);
        AppendPartHeader(pending_, ranges_[part_], size_, media_type_);
        left_in_part_ = ranges_[part_].length;
        ++part_;
      } else if (!closed_) {
        AppendClosingDelimiter(pending_, boundary_);
        closed_ = true;
      } else {
        finished_ = true;
      }
    }
    return n;
  }

 private:
  std::shared_ptr<platform::File> file_;
  std::vector<ByteRange> ranges_;
  std::string boundary_;
  std::string media_type_;
  std::int64_t size_;
  std::string pending_;
  std::size_t pending_pos_ = 0;
  std::size_t part_ = 0;
  std::int64_t left_in_part_ = 0;
  bool closed_ = false;
  bool finished_ = false;
};

std::string_view Extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string DrawBoundary(RandomSource random) {
  unsigned char bytes[kMultipartBoundaryLength / 2];
  if (!random(bytes, sizeof bytes)) {
    throw HandlerFailure("failed to draw a multipart boundary from the system's random source",
                         "srv::StaticFileHandler::Serve\nsrv::SendFileContent\nsrv::DrawBoundary\n");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(kMultipartBoundaryLength);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace

void SendNotModified(ResponseWriter& w) {
  w.Header().Del("Content-Type");
  w.Header().Del("Content-Length");
  w.WriteHeader(304);
}

void SendFileContent(const Request& req, ResponseWriter& w, std::shared_ptr<platform::File> file,
                     std::string_view name, const ModTime& mtime, std::int64_t size,
                     RandomSource random) {
  if (!IsZeroModTime(mtime)) {
    // Busy files are asked for again and again: keep the last text made on this thread.
    thread_local std::int64_t last_seconds = INT64_MIN;
    thread_local char date[kHttpDateLength];
    if (mtime.seconds != last_seconds) {
      FormatHttpDate(mtime.seconds, date);
      last_seconds = mtime.seconds;
    }
    w.Header().Set("Last-Modified", std::string_view(date, sizeof date));
  }

  PreconditionDecision pre = DecidePreconditions(req, mtime);
  if (pre.kind == PreconditionDecision::kNotModified) {
    SendNotModified(w);
    return;
  }
  if (pre.kind == PreconditionDecision::kPreconditionFailed) {
    w.WriteHeader(412);
    return;
  }

  std::string_view type = MediaTypeTable::Default().Lookup(Extension(name));
  if (type.empty()) {
    char head[kSniffLength];
    std::size_t got = 0;
    while (got < kSniffLength) {
      std::int64_t r = file->Read(head + got, kSniffLength - got);
      if (r <= 0) break;  // a read failure just ends what the sniffer sees
      got += static_cast<std::size_t>(r);
    }
    type = ContentSniffer::Detect(std::string_view(head, got));
    std::string err;
    if (!file->Seek(0, err)) {
      SendError(w, "seeker can't seek", 500);
      return;
    }
  }
  w.Header().Set("Content-Type", type);

  // Kept per thread so that a plain range request allocates nothing; a multipart reply
  // takes the list away with it.
  thread_local std::vector<ByteRange> ranges;
  RangeError rerr = ParseRangeHeader(pre.range, size, ranges);
  if (rerr != RangeError::kNone) {
    if (rerr == RangeError::kNoOverlap) w.Header().Set("Content-Range", UnsatisfiedContentRangeValue(size));
    SendError(w, RangeErrorText(rerr), 416);
    return;
  }
  if (RangesExceedSize(ranges, size)) ranges.clear();
  // Parts whose framed length cannot be counted in 63 bits (ranges of a sparse file near
  // the largest size) cannot be sent with an exact length: the whole file is, as for ranges
  // that add up past it.
  std::int64_t multipart_length = -1;
  if (ranges.size() > 1) {
    multipart_length = MultipartBodyLength(ranges, type, size);
    if (multipart_length < 0) ranges.clear();
  }

  int status = 200;
  std::int64_t offset = 0;
  std::int64_t length = size;
  std::unique_ptr<BodyStream> multipart;
  if (ranges.size() == 1) {
    std::string err;
    if (!file->Seek(ranges[0].start, err)) {
      SendError(w, err, 416);
      return;
    }
    thread_local std::string content_range;
    content_range.clear();
    AppendContentRangeValue(content_range, ranges[0], size);
    w.Header().Set("Content-Range", content_range);
    status = 206;
    offset = ranges[0].start;
    length = ranges[0].length;
  } else if (ranges.size() > 1) {
    length = multipart_length;
    std::string boundary = DrawBoundary(random);
    std::string media_type(type);
    w.Header().Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    status = 206;
    if (!req.IsHead())
      multipart = std::make_unique<MultipartStream>(file, std::move(ranges), std::move(boundary),
                                                    std::move(media_type), size);
  }
  w.Header().Set("Accept-Ranges", "bytes");
  w.Header().Set("Content-Length", std::to_string(length));
  w.WriteHeader(status);
  if (req.IsHead()) return;
  if (multipart) {
    w.WriteStream(std::move(multipart), length);
  } else {
    w.WriteFile(std::move(file), offset, length);
  }
}

}  // namespace srv
