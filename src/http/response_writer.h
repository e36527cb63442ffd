#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/header_table.h"

namespace srv {

namespace platform {
class File;
}

// A body produced while it is being sent (for example a multipart reply): each call fills
// `buf` with the next bytes and returns their count; 0 means the body has ended, whether
// completely or early.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual std::size_t Next(char* buf, std::size_t cap) = 0;
};

// Records a handler's reply. The head is decided the first time the 2,048-byte reply buffer
// passes bytes on, or when the handler finishes; the engine sends the recorded reply after
// the handler has returned, so the bytes on the wire are the same as if it streamed.
class ResponseWriter {
 public:
  static constexpr std::size_t kReplyBuffer = 2048;

  struct Segment {
    enum class Kind { kBytes, kFile, kStream } kind = Kind::kBytes;
    std::size_t begin = 0;  // kBytes: offset into the recorded bytes
    std::size_t size = 0;   // kBytes: length
    std::shared_ptr<platform::File> file;  // kFile
    std::int64_t offset = 0;                // kFile
    std::int64_t length = 0;                // kFile, kStream
    std::unique_ptr<BodyStream> stream;     // kStream
  };

  void Reset();

  // The headers to be sent. Changes made once the head has been decided have no effect.
  HeaderTable& Header() { return head_decided_ ? late_header_ : header_; }
  void WriteHeader(int status);
  void Write(std::string_view bytes);
  // `length` bytes of `file` from `offset`, read when the reply is sent.
  void WriteFile(std::shared_ptr<platform::File> file, std::int64_t offset, std::int64_t length);
  void WriteStream(std::unique_ptr<BodyStream> stream, std::int64_t length);

  // Engine side.
  void Finish();  // the handler has returned
  int status() const { return status_; }
  HeaderTable& final_header() { return header_; }
  std::int64_t declared_length() const { return declared_; }
  bool finished_at_head() const { return finished_at_head_; }
  bool head_decided() const { return head_decided_; }
  std::string_view first_block() const { return std::string_view(body_).substr(first_begin_, first_size_); }
  std::vector<Segment>& segments() { return segments_; }
  std::string_view bytes(const Segment& s) const { return std::string_view(body_).substr(s.begin, s.size); }
  std::int64_t written() const { return written_; }
  // Releases buffers that grew beyond their usual size.
  void Trim();

 private:
  void Emit(std::string_view block);
  void EmitBuffered();

  HeaderTable header_;
  HeaderTable late_header_;
  int status_ = 0;
  bool head_decided_ = false;
  bool finished_at_head_ = false;
  std::int64_t declared_ = -1;
  std::int64_t written_ = 0;
  std::string buf_;          // the reply buffer
  std::string body_;         // every block passed on, back to back
  std::string scratch_;      // file bytes on their way into the reply buffer
  std::size_t first_begin_ = 0;  // the first block passed on, inside body_
  std::size_t first_size_ = 0;
  std::vector<Segment> segments_;
};

}  // namespace srv
