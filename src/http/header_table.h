#pragma once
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
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of `name` by one value.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  void Clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Field& operator[](std::size_t i) const { return fields_[i]; }
  Field& operator[](std::size_t i) { return fields_[i]; }
  const Field* begin() const { return fields_.data(); }
  const Field* end() const { return fields_.data() + size_; }
  // Number of values stored under `name`.
  std::size_t Count(std::string_view name) const;

 private:
  std::vector<Field> fields_;
  std::size_t size_ = 0;
};

}  // namespace srv
