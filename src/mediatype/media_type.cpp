#include "mediatype/media_type.h"

#include <algorithm>
#include <map>

#include "mediatype/unicode_text.h"

namespace srv {

namespace {

constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?=";

bool IsTokenByte(unsigned char c) { return c > 0x20 && c < 0x7F && !IsMediaTypeSeparator(c); }

// Splits off the leading token of v (possibly empty).
std::string_view ConsumeToken(std::string_view& v) {
  std::size_t n = 0;
  while (n < v.size() && IsTokenByte(static_cast<unsigned char>(v[n]))) ++n;
  const std::string_view token = v.substr(0, n);
  v.remove_prefix(n);
  return token;
}

// The type part: a token, or token "/" token, and nothing else.
bool IsTypePart(std::string_view s) {
  if (ConsumeToken(s).empty()) return false;
  if (s.empty()) return true;
  if (s.front() != '/') return false;
  s.remove_prefix(1);
  return !ConsumeToken(s).empty() && s.empty();
}

// A parameter value: a token, or a quoted string. Only a quoted string may be empty.
bool ConsumeValue(std::string_view& v, std::string& value) {
  if (v.empty()) return false;
  if (v.front() != '"') {
    const std::string_view token = ConsumeToken(v);
    value.assign(token);
    return !token.empty();
  }
  value.clear();
  for (std::size_t i = 1; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '"') {
      v.remove_prefix(i + 1);
      return true;
    }
    // A backslash escapes only a separator. Before anything else it is taken literally:
    // clients send Windows paths such as "C:\dir\file" without doubling their backslashes.
    if (c == '\\' && i + 1 < v.size() && IsMediaTypeSeparator(static_cast<unsigned char>(v[i + 1]))) {
      value += v[i + 1];
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') return false;
    value += c;
  }
  return false;  // no closing quote
}

// Reads one "; name=value" from v. On success advances v past it.
bool ConsumeParam(std::string_view& v, std::string& name, std::string& value) {
  std::string_view rest = TrimLeftUnicodeSpace(v);
  if (rest.empty() || rest.front() != ';') return false;
  rest = TrimLeftUnicodeSpace(rest.substr(1));
  const std::string_view raw_name = ConsumeToken(rest);
  if (raw_name.empty()) return false;
  name = LowerCase(raw_name);
  rest = TrimLeftUnicodeSpace(rest);
  if (rest.empty() || rest.front() != '=') return false;
  rest = TrimLeftUnicodeSpace(rest.substr(1));
  if (!ConsumeValue(rest, value)) return false;
  v = rest;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; fails on a "%" not followed by two hexadecimal digits.
bool PercentUnescape(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    const int hi = HexValue(s[i + 1]);
    const int lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// charset'language'percent-encoded-value. Only us-ascii and utf-8 are decoded (both as
// the bytes given); a value in any other charset is dropped.
bool DecodeExtendedValue(std::string_view v, std::string& out) {
  const std::size_t first = v.find('\'');
  if (first == std::string_view::npos) return false;
  const std::size_t second = v.find('\'', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string charset = LowerCase(v.substr(0, first));
  if (charset != "us-ascii" && charset != "utf-8") return false;
  return PercentUnescape(v.substr(second + 1), out);
}

using ParamMap = std::map<std::string, std::string, std::less<>>;

// Joins the RFC 2231 pieces gathered under one base name. "name*" alone is a single
// extended value; otherwise "name*0", "name*1", ... (each optionally extended, "name*N*")
// are joined until the first missing number. Only piece 0 carries the charset tag.
void StitchContinuations(const std::string& base, const ParamMap& pieces, ParamMap& params) {
  if (auto it = pieces.find(base + "*"); it != pieces.end()) {
    std::string decoded;
    if (DecodeExtendedValue(it->second, decoded)) params[base] = std::move(decoded);
    return;
  }
  std::string joined;
  bool found = false;
  for (std::size_t n = 0;; ++n) {
    const std::string simple = base + "*" + std::to_string(n);
    if (auto it = pieces.find(simple); it != pieces.end()) {
      found = true;
      joined += it->second;
      continue;
    }
    auto it = pieces.find(simple + "*");
    if (it == pieces.end()) break;
    found = true;
    std::string decoded;
    const bool ok = n == 0 ? DecodeExtendedValue(it->second, decoded) : PercentUnescape(it->second, decoded);
    if (ok) joined += decoded;
  }
  if (found) params[base] = std::move(joined);
}

// The extended form escapes every byte that may not stand bare in an RFC 2231 value.
bool NeedsPercent(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '*' || c == '\'' || c == '%' || IsMediaTypeSeparator(c);
}

bool NeedsExtendedForm(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 || c > 0x7E) && c != '\t') return true;
  }
  return false;
}

}  // namespace

bool IsMediaTypeSeparator(unsigned char c) {
  return c != 0 && kSeparators.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsMediaTypeToken(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!IsTokenByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

const std::string* MediaType::Param(std::string_view name) const {
  for (const auto& [n, v] : params) {
    if (n == name) return &v;
  }
  return nullptr;
}

void MediaType::SetParam(std::string_view name, std::string_view value) {
  auto it = std::lower_bound(params.begin(), params.end(), name,
                             [](const auto& p, std::string_view n) { return p.first < n; });
  if (it != params.end() && it->first == name) {
    it->second.assign(value);
  } else {
    params.emplace(it, std::string(name), std::string(value));
  }
}

bool ParseMediaType(std::string_view text, MediaType& out) {
  const std::string_view base = text.substr(0, text.find(';'));
  const std::string lowered = LowerCase(base);
  const std::string_view type = TrimUnicodeSpace(lowered);
  if (!IsTypePart(type)) return false;

  ParamMap params;
  // Base name -> the starred pieces ("name*", "name*0", "name*1*", ...) under it.
  std::map<std::string, ParamMap, std::less<>> continuations;

  std::string_view rest = text.substr(base.size());
  std::string name;
  std::string value;
  while (!rest.empty()) {
    rest = TrimLeftUnicodeSpace(rest);
    if (rest.empty()) break;
    if (!ConsumeParam(rest, name, value)) {
      // A lone trailing ";" is tolerated; anything else unreadable is not.
      if (TrimUnicodeSpace(rest) == ";") break;
      return false;
    }
    ParamMap* target = &params;
    if (const std::size_t star = name.find('*'); star != std::string::npos) {
      target = &continuations[name.substr(0, star)];
    }
    if (!target->emplace(name, value).second) return false;  // duplicate name
  }

  for (const auto& [base_name, pieces] : continuations) StitchContinuations(base_name, pieces, params);

  out.type.assign(type);
  out.params.assign(params.begin(), params.end());
  return true;
}

std::string FormatMediaType(const MediaType& media_type) {
  std::vector<const std::pair<std::string, std::string>*> order;
  order.reserve(media_type.params.size());
  for (const auto& p : media_type.params) order.push_back(&p);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = media_type.type;
  for (const auto* p : order) {
    const std::string& value = p->second;
    out += "; ";
    out += p->first;
    if (NeedsExtendedForm(value)) {
      out += "*=utf-8''";
      for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (NeedsPercent(c)) {
          out += '%';
          out += kHex[c >> 4];
          out += kHex[c & 0x0F];
        } else {
          out += ch;
        }
      }
    } else if (IsMediaTypeToken(value)) {
      out += '=';
      out += value;
    } else {
      out += "=\"";
      for (const char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    }
  }
  return out;
}

}  // namespace srv
