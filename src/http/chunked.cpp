/*
 * Implements ChunkedDecoder as a state machine that lives across Feed calls, so input may be split
 * at any byte. Feed copies chunk data in bulk while in kData and hands every other byte to Step.
 * Step first charges the byte to the size-line or trailer budget, then advances the state.
 * EndSizeLine and EndTrailerLine decide what follows a finished line: data, the trailer, or the
 * end.
 */
#include "http/chunked.h"

#include <algorithm>

namespace srv {
namespace {

// Gives the digit's value 0 to 15, or -1 for a non-hex byte, which ends the digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsCtl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// Sixteen hex digits fill 64 bits; a longer size, even one padded with zeros, is refused
// rather than risk a wrapped count.
constexpr int kMaxSizeDigits = 16;

}  // namespace

std::size_t ChunkedDecoder::Feed(std::string_view in, std::uint64_t max_body_bytes,
                                 std::uint64_t& body_bytes, std::string* out) {
  std::size_t i = 0;
  while (i < in.size()) {
    if (state_ == State::kDone || state_ == State::kFailed) break;
    if (state_ == State::kData) {
      // At the limit the loop stops before taking any data, so the returned count shows the caller
      // where the body paused.
      if (body_bytes >= max_body_bytes) break;
      // Takes the smallest of what is left in the chunk, in the input and under the limit. For
      // example, 10 left, 4 in the input and 100 of room take 4 and leave 6, staying in kData.
      const std::uint64_t n =
          std::min<std::uint64_t>({remaining_, in.size() - i, max_body_bytes - body_bytes});
      const auto take = static_cast<std::size_t>(n);
      if (out) out->append(in.data() + i, take);
      body_bytes += n;
      remaining_ -= n;
      i += take;
      if (remaining_ == 0) state_ = State::kDataCr;
      continue;
    }
    // A byte that fails is not counted, so the returned count points at the offending byte.
    Step(in[i]);
    if (state_ == State::kFailed) break;
    ++i;
  }
  return i;
}

void ChunkedDecoder::Step(char c) {
  switch (state_) {
    case State::kSizeDigits:
    case State::kSizeBlanks:
    case State::kExtension:
    case State::kSizeLf:
      // The byte that goes past the budget fails; the budget covers the line feed, so the 4097th
      // byte of one line fails. The count is cleared only after a chunk's closing "\r\n".
      if (++line_bytes_ > kMaxLineBytes) return Fail();
      break;
    case State::kTrailerStart:
    case State::kTrailerLine:
    case State::kTrailerLf:
      if (++trailer_bytes_ > kMaxTrailerBytes) return Fail();
      break;
    default:
      break;
  }

  switch (state_) {
    case State::kSizeDigits: {
      if (const int h = HexValue(c); h >= 0) {
        // A seventeenth digit fails, even when every earlier digit is zero.
        if (digits_ == kMaxSizeDigits) return Fail();
        chunk_size_ = chunk_size_ * 16 + static_cast<std::uint64_t>(h);
        ++digits_;
        return;
      }
      if (digits_ == 0) return Fail();
      if (IsBlank(c)) {
        state_ = State::kSizeBlanks;
        return;
      }
      // Any other byte after at least one digit is handled as if after blanks: ";" opens an
      // extension and a line break ends the line.
      [[fallthrough]];
    }
    case State::kSizeBlanks:
      if (IsBlank(c)) return;
      if (c == ';') {
        state_ = State::kExtension;
        return;
      }
      [[fallthrough]];
    case State::kExtension:
      if (c == '\r') {
        state_ = State::kSizeLf;
        return;
      }
      if (c == '\n') return EndSizeLine();
      // Here digits or blanks met a byte they cannot take. Inside an extension, any byte but a
      // control other than tab is accepted.
      if (state_ != State::kExtension || (IsCtl(c) && c != '\t')) return Fail();
      return;
    case State::kSizeLf:
      if (c != '\n') return Fail();
      return EndSizeLine();
    case State::kDataCr:
      if (c != '\r') return Fail();
      state_ = State::kDataLf;
      return;
    case State::kDataLf:
      if (c != '\n') return Fail();
      state_ = State::kSizeDigits;
      chunk_size_ = 0;
      digits_ = 0;
      line_bytes_ = 0;
      return;
    case State::kTrailerStart:
      if (c == '\r') {
        state_ = State::kTrailerLf;
        return;
      }
      if (c == '\n') return EndTrailerLine();
      line_empty_ = false;
      line_continues_ = IsBlank(c);
      // The first trailer line has no line before it to continue.
      if (line_continues_ && first_trailer_line_) return Fail();
      line_has_colon_ = c == ':';
      state_ = State::kTrailerLine;
      return;
    case State::kTrailerLine:
      if (c == '\r') {
        state_ = State::kTrailerLf;
      } else if (c == '\n') {
        EndTrailerLine();
      } else if (c == ':') {
        line_has_colon_ = true;
      }
      return;
    case State::kTrailerLf:
      if (c != '\n') return Fail();
      return EndTrailerLine();
    case State::kData:
    case State::kDone:
    case State::kFailed:
      return;
  }
}

void ChunkedDecoder::EndSizeLine() {
  // A zero size marks the last chunk; the trailer follows, with no data.
  if (chunk_size_ == 0) {
    state_ = State::kTrailerStart;
    return;
  }
  remaining_ = chunk_size_;
  state_ = State::kData;
}

void ChunkedDecoder::EndTrailerLine() {
  // An empty line ends the trailer, including one straight after "0\r\n".
  if (line_empty_) {
    state_ = State::kDone;
    return;
  }
  // A field line needs its ":"; a line that begins with a blank continues the one before.
  if (!line_continues_ && !line_has_colon_) return Fail();
  first_trailer_line_ = false;
  line_empty_ = true;
  line_continues_ = false;
  line_has_colon_ = false;
  state_ = State::kTrailerStart;
}

}  // namespace srv
