#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace srv {

// Decodes a chunked request body from the raw bytes that follow the head, in pieces of any
// size as they arrive. The framing is read strictly: a chunk-size line is one to sixteen hex
// digits, optionally followed by blanks and tabs and a ";" extension (ignored), and ends at a
// line feed, optionally preceded by a carriage return; a carriage return anywhere else, an
// over-long line or a missing "\r\n" after the chunk data fails the body. After the last
// chunk ("0") come optional trailer lines up to an empty line; they are checked for shape
// and dropped. Lines longer than kMaxLineBytes and trailer sections longer than
// kMaxTrailerBytes fail the body, so a client cannot make the decoder scan without bound
// while producing no body bytes.
class ChunkedDecoder {
 public:
  static constexpr std::size_t kMaxLineBytes = 4096;     // line feed included
  static constexpr std::size_t kMaxTrailerBytes = 4096;  // the final empty line included

  // Consumes bytes of `in` and returns how many. Decoded body bytes are added to
  // `body_bytes` (and appended to `out` when given); no data byte is taken once `body_bytes`
  // has reached `max_body_bytes`, but framing that follows the data is still read, so a body
  // that ends exactly at the limit is seen to end. Stops early when the body is done or has
  // failed; bytes past the end of the body are left for the caller.
  std::size_t Feed(std::string_view in, std::uint64_t max_body_bytes, std::uint64_t& body_bytes,
                   std::string* out = nullptr);

  // The last chunk and the trailer section have been read.
  bool done() const { return state_ == State::kDone; }
  bool failed() const { return state_ == State::kFailed; }
  // Inside a chunk's data, where only more data can follow.
  bool in_data() const { return state_ == State::kData; }
  void Reset() { *this = ChunkedDecoder(); }

 private:
  enum class State {
    kSizeDigits,    // hex digits of a chunk size
    kSizeBlanks,    // blanks after the digits
    kExtension,     // after ";" up to the end of the line
    kSizeLf,        // carriage return seen, line feed due
    kData,          // chunk data
    kDataCr,        // "\r" due after the data
    kDataLf,        // "\n" due after the data
    kTrailerStart,  // start of a trailer line
    kTrailerLine,   // inside a trailer line
    kTrailerLf,     // carriage return seen in the trailer, line feed due
    kDone,
    kFailed,
  };

  // Handles one framing byte outside chunk data.
  void Step(char c);
  void Fail() { state_ = State::kFailed; }
  void EndSizeLine();
  void EndTrailerLine();

  State state_ = State::kSizeDigits;
  std::uint64_t chunk_size_ = 0;  // while reading the size line
  std::uint64_t remaining_ = 0;   // data bytes left in the current chunk
  int digits_ = 0;
  std::size_t line_bytes_ = 0;     // bytes of the current line so far
  std::size_t trailer_bytes_ = 0;  // bytes of the trailer section so far
  bool first_trailer_line_ = true;
  bool line_empty_ = true;       // trailer line without any text yet
  bool line_continues_ = false;  // trailer line that begins with a blank or tab
  bool line_has_colon_ = false;
};

}  // namespace srv
