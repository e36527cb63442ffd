/*
 * Guesses a reply's media type from its first bytes. Detect keeps at most kMaxBytes, finds the
 * first non-white-space byte, and walks the ordered signature table. It returns the type of the
 * first row that matches, or "application/octet-stream" if none does. Each row's kind picks its
 * matcher: exact prefix, masked compare, case-folded HTML tag, MP4 box scan, or a text check.
 * Compile-time checks guard the table's shape.
 */
#include "mediatype/content_sniffer.h"

#include <cstdint>

namespace srv {

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";

// Matches switches on this value. The kMp4 and kText rows carry no pattern at all.
enum class Kind : std::uint8_t { kExact, kMasked, kTag, kMp4, kText };

struct Signature {
  Kind kind;
  std::string_view pattern;
  std::string_view mask;  // masked rows only
  bool skip_white_space;  // masked rows only
  std::string_view type;
};

// Every Tag row reports kHtml. Its pattern's letters must be upper case, because MatchTag folds
// only the input byte.
constexpr Signature Tag(std::string_view pattern) { return {Kind::kTag, pattern, {}, false, kHtml}; }
constexpr Signature Exact(std::string_view pattern, std::string_view type) {
  return {Kind::kExact, pattern, {}, false, type};
}
constexpr Signature Masked(std::string_view pattern, std::string_view mask, bool skip,
                           std::string_view type) {
  return {Kind::kMasked, pattern, mask, skip, type};
}

using namespace std::string_view_literals;

// Order matters: the first row that matches decides.
// clang-format off
constexpr Signature kSignatures[] = {
    Tag("<!DOCTYPE HTML"),
    Tag("<HTML"),
    Tag("<HEAD"),
    Tag("<SCRIPT"),
    Tag("<IFRAME"),
    Tag("<H1"),
    Tag("<DIV"),
    Tag("<FONT"),
    Tag("<TABLE"),
    Tag("<A"),
    Tag("<STYLE"),
    Tag("<TITLE"),
    Tag("<B"),
    Tag("<BODY"),
    Tag("<BR"),
    Tag("<P"),
    Tag("<!--"),
    Masked("<?xml", "\xFF\xFF\xFF\xFF\xFF", true, "text/xml; charset=utf-8"),
    Exact("%PDF-", "application/pdf"),
    Exact("%!PS-Adobe-", "application/postscript"),
    Masked("\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"),
    Masked("\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"),
    Masked("\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"),
    Exact("\x00\x00\x01\x00"sv, "image/x-icon"),
    Exact("\x00\x00\x02\x00"sv, "image/x-icon"),
    Exact("BM", "image/bmp"),
    Exact("GIF87a", "image/gif"),
    Exact("GIF89a", "image/gif"),
    Masked("RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
           "image/webp"),
    Exact("\x89PNG\x0D\x0A\x1A\x0A", "image/png"),
    Exact("\xFF\xD8\xFF", "image/jpeg"),
    Masked(".snd", "\xFF\xFF\xFF\xFF", false, "audio/basic"),
    Masked("FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
           "audio/aiff"),
    Masked("ID3", "\xFF\xFF\xFF", false, "audio/mpeg"),
    Masked("OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF", false, "application/ogg"),
    Masked("MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "audio/midi"),
    Masked("RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
           "video/avi"),
    Masked("RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
           "audio/wave"),
    {Kind::kMp4, {}, {}, false, "video/mp4"},
    Exact("\x1A\x45\xDF\xA3", "video/webm"),
    Masked("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
           false, "application/vnd.ms-fontobject"),
    Exact("\x00\x01\x00\x00"sv, "font/ttf"),
    Exact("OTTO", "font/otf"),
    Exact("ttcf", "font/collection"),
    Exact("wOFF", "font/woff"),
    Exact("wOF2", "font/woff2"),
    Exact("\x1F\x8B\x08", "application/x-gzip"),
    Exact("PK\x03\x04", "application/zip"),
    Exact("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"),
    Exact("Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"),
    Exact("\x00" "asm"sv, "application/wasm"),
    {Kind::kText, {}, {}, false, kText},
};
// clang-format on

static_assert(sizeof(kSignatures) / sizeof(kSignatures[0]) == 52);

// MatchMasked indexes the mask by pattern position, so a shorter mask would be read past its end.
// This check turns any length mismatch into a compile error.
constexpr bool CheckMasks() {
  for (const Signature& s : kSignatures) {
    if (s.kind == Kind::kMasked && s.pattern.size() != s.mask.size()) return false;
  }
  return true;
}
static_assert(CheckMasks(), "every mask is as long as its pattern");
// A literal with embedded zero bytes, made into a string_view without the sv suffix, would stop at
// its first zero byte. This pins row 40, the 36-byte masked pattern, to its full length.
static_assert(kSignatures[40].pattern.size() == 36);

// Tab, line feed, form feed, carriage return and space. Tag rows, the text row and masked rows
// flagged to skip white space all start after a run of these.
constexpr bool IsWhiteSpace(unsigned char b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

// Control bytes count as binary except 0x09, 0x0A, 0x0C, 0x0D and 0x1B. Bytes 0x80 and above are
// not binary, so UTF-8 text passes.
constexpr bool IsBinary(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

constexpr bool IsTagTerminator(unsigned char b) { return b == 0x20 || b == 0x3E; }

// Exact rows always compare from byte 0 and ignore any leading white space.
bool MatchExact(std::string_view pattern, std::string_view input) { return input.starts_with(pattern); }

// Each input byte ANDed with its mask byte must equal the pattern byte. A mask byte of 0x00
// accepts any value, but that byte must still be present.
bool MatchMasked(const Signature& s, std::string_view input, std::size_t start) {
  if (s.skip_white_space) input.remove_prefix(start);
  if (input.size() < s.pattern.size()) return false;
  for (std::size_t i = 0; i < s.pattern.size(); ++i) {
    if ((static_cast<unsigned char>(input[i]) & static_cast<unsigned char>(s.mask[i])) !=
        static_cast<unsigned char>(s.pattern[i])) {
      return false;
    }
  }
  return true;
}

bool MatchTag(std::string_view pattern, std::string_view input, std::size_t start) {
  input.remove_prefix(start);
  // One byte beyond the pattern is needed for the terminator, so input ending right after "<HTML"
  // does not match.
  if (input.size() < pattern.size() + 1) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto p = static_cast<unsigned char>(pattern[i]);
    auto b = static_cast<unsigned char>(input[i]);
    // Clearing bit 0x20 turns a lower-case ASCII letter into upper case. It is applied only where
    // the pattern byte is a letter, so '<', '!' and '-' compare exactly.
    if (p >= 'A' && p <= 'Z') b &= 0xDF;
    if (b != p) return false;
  }
  // The tag must be followed by a space or '>'. For "<br>", the "<B" row fails on 'r', and the
  // later "<BR" row matches.
  return IsTagTerminator(static_cast<unsigned char>(input[pattern.size()]));
}

// Callers must supply at least four bytes. MatchMp4 checks for twelve.
std::uint32_t BigEndian32(std::string_view s) {
  return (std::uint32_t{static_cast<unsigned char>(s[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(s[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(s[2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(s[3])};
}

// Example: a box size of 24 with "ftyp" at offset 4 checks offsets 8, 16 and 20 for "mp4",
// skipping 12. A size that is not a multiple of 4, or larger than the input, fails. A size of 8 or
// less scans nothing and returns false.
bool MatchMp4(std::string_view input) {
  if (input.size() < 12) return false;
  const std::uint32_t box_size = BigEndian32(input);
  if (box_size > input.size() || box_size % 4 != 0) return false;
  if (input.substr(4, 4) != "ftyp") return false;
  for (std::size_t offset = 8; offset < box_size; offset += 4) {
    if (offset == 12) continue;  // the major brand's version
    // offset is below box_size, which is at most the input size, and substr clamps near the end.
    if (input.substr(offset, 3) == "mp4") return true;
  }
  return false;
}

// Empty input, or input that is only white space, has no binary byte, so it counts as text.
bool MatchText(std::string_view input, std::size_t start) {
  for (std::size_t i = start; i < input.size(); ++i) {
    if (IsBinary(static_cast<unsigned char>(input[i]))) return false;
  }
  return true;
}

bool Matches(const Signature& s, std::string_view input, std::size_t start) {
  switch (s.kind) {
    case Kind::kExact:
      return MatchExact(s.pattern, input);
    case Kind::kMasked:
      return MatchMasked(s, input, start);
    case Kind::kTag:
      return MatchTag(s.pattern, input, start);
    case Kind::kMp4:
      return MatchMp4(input);
    case Kind::kText:
      return MatchText(input, start);
  }
  // Reached only for a Kind value outside the listed enumerators.
  return false;
}

}  // namespace

// Example: empty data matches no tag, exact, masked or MP4 row, and the text row matches
// trivially, giving kText. "  <p>hi" sets start to 2, and "<P" matches with its '>' terminator,
// giving kHtml.
std::string_view ContentSniffer::Detect(std::string_view data) {
  const std::string_view input = data.substr(0, kMaxBytes);
  std::size_t start = 0;
  while (start < input.size() && IsWhiteSpace(static_cast<unsigned char>(input[start]))) ++start;
  for (const Signature& s : kSignatures) {
    if (Matches(s, input, start)) return s.type;
  }
  // Reached only when some byte from start on is binary and no earlier row matched, since
  // otherwise the text row would have caught the input.
  return "application/octet-stream";
}

}  // namespace srv
