#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace srv {

// Header name to values, in the order set. Names are stored as given; the request reader
// canonicalises them and handlers use canonical names, so lookups compare bytes exactly.
// Cleared tables keep their storage so a reused table allocates nothing per request.
class HeaderTable {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // First value of `name`, or empty when absent.
  std::string_view Get(std::string_view name) const {
    const std::size_t i = MayHave(name) ? IndexOf(name) : size_;
    return i < size_ ? std::string_view(fields_[i].value) : std::string_view();
  }
  bool Has(std::string_view name) const { return MayHave(name) && IndexOf(name) < size_; }
  // Replaces every value of `name` by one value.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  // Removes the field at `i`, keeping the order of the others.
  void RemoveAt(std::size_t i);
  void Clear() {
    size_ = 0;
    lengths_ = 0;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Field& operator[](std::size_t i) const { return fields_[i]; }
  // Values may change freely; a name may change only in letter case (RemoveAt drops one).
  Field& operator[](std::size_t i) { return fields_[i]; }
  const Field* begin() const { return fields_.data(); }
  const Field* end() const { return fields_.data() + size_; }
  // Number of values stored under `name`.
  std::size_t Count(std::string_view name) const;

 private:
  // Most lookups are for names a request or reply does not have: one bit per name length
  // present answers those without comparing any name.
  static std::uint64_t LengthBit(std::string_view name) {
    return std::uint64_t{1} << (name.size() & 63);
  }
  bool MayHave(std::string_view name) const { return (lengths_ & LengthBit(name)) != 0; }
  std::size_t IndexOf(std::string_view name) const;
  void RecountLengths();

  std::vector<Field> fields_;
  std::size_t size_ = 0;
  std::uint64_t lengths_ = 0;
};

}  // namespace srv
