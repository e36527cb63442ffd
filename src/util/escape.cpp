/*
 * Escapes text for URL paths, for HTML, and for the path elements of a relative redirect. Tables
 * indexed by byte are built at compile time: one says which bytes a URL path keeps, the other how
 * many bytes each byte grows by as an HTML entity. Each Append function first adds up that growth,
 * so text with nothing to escape is appended in one copy. The string-returning forms only wrap the
 * Append ones.
 */
#include "util/escape.h"

#include <array>

namespace srv {
namespace {

// Every byte not set here is percent-encoded, including each byte from 0x80 up, so the UTF-8 "é"
// becomes "%C3%A9".
constexpr std::array<bool, 256> MakeUrlPathKeep() {
  std::array<bool, 256> keep{};
  for (int c = 'a'; c <= 'z'; ++c) keep[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) keep[c] = true;
  for (int c = '0'; c <= '9'; ++c) keep[c] = true;
  for (unsigned char c : std::string_view("-._~$&+,/:;=@")) keep[c] = true;
  return keep;
}

constexpr std::array<bool, 256> kUrlPathKeep = MakeUrlPathKeep();
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Sized up front so that a long name costs one allocation, not one per escaped byte.
std::size_t EscapedUrlPathSize(std::string_view text) {
  std::size_t n = text.size();
  for (unsigned char c : text)
    if (!kUrlPathKeep[c]) n += 2;
  return n;
}

constexpr std::string_view HtmlEntity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&#34;";
    case '\'': return "&#39;";
    default: return {};
  }
}

// How many bytes each byte grows by when written as an entity.
constexpr std::array<unsigned char, 256> MakeHtmlExtra() {
  std::array<unsigned char, 256> extra{};
  for (int c = 0; c < 256; ++c) extra[c] = static_cast<unsigned char>(HtmlEntity(static_cast<char>(c)).size());
  // An entity's length minus the one byte it replaces: "&" grows by 4 ("&amp;" is 5 bytes) and "<"
  // by 3. A byte with no entity has length 0 and is left at 0.
  for (auto& e : extra)
    if (e > 0) --e;
  return extra;
}

constexpr std::array<unsigned char, 256> kHtmlExtra = MakeHtmlExtra();

}  // namespace

void AppendEscapeUrlPath(std::string& out, std::string_view text) {
  const std::size_t size = EscapedUrlPathSize(text);
  if (size == text.size()) {  // the usual name: nothing to escape
    out.append(text);
    return;
  }
  std::size_t at = out.size();
  // Resized rather than appended, because the loop writes through p: the size counted above is
  // exactly what it fills, 3 bytes per escaped byte.
  out.resize(at + size);
  char* p = out.data() + at;
  for (unsigned char c : text) {
    if (kUrlPathKeep[c]) {
      *p++ = static_cast<char>(c);
    } else {
      *p++ = '%';
      *p++ = kHexUpper[c >> 4];
      *p++ = kHexUpper[c & 0x0F];
    }
  }
}

std::string EscapeUrlPath(std::string_view text) {
  std::string out;
  AppendEscapeUrlPath(out, text);
  return out;
}

std::string EscapeRedirectElement(std::string_view element) {
  std::string out;
  out.reserve(element.size());
  for (std::size_t i = 0; i < element.size(); ++i) {
    const auto c = static_cast<unsigned char>(element[i]);
    // True at the first and at the last byte, so a lone " " becomes "%20" while a blank inside the
    // element stays as it is.
    const bool at_end = i == 0 || i + 1 == element.size();
    if (c == '%' || c == '?' || c == '#' || c < 0x20 || c == 0x7f || (at_end && c == ' ')) {
      out.push_back('%');
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 0x0F]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void AppendEscapeHtml(std::string& out, std::string_view text) {
  std::size_t extra = 0;
  for (unsigned char c : text) extra += kHtmlExtra[c];
  if (extra == 0) {
    out.append(text);
    return;
  }
  out.reserve(out.size() + text.size() + extra);
  // Copy runs of plain bytes in one go; most names contain nothing to escape.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity = HtmlEntity(text[i]);
    if (entity.empty()) continue;
    out.append(text.substr(run, i - run));
    out.append(entity);
    run = i + 1;
  }
  out.append(text.substr(run));
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  AppendEscapeHtml(out, text);
  return out;
}

}  // namespace srv
