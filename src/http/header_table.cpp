/*
 * Edits a table whose vector can hold more fields than size_. Slots past size_ are spare: removals
 * swap matching fields past the end instead of erasing them, and later Add calls reuse those
 * strings' storage. lengths_ gains a bit on each Add and is rebuilt after removals.
 */
#include "http/header_table.h"

#include <utility>

namespace srv {

std::size_t HeaderTable::IndexOf(std::string_view name) const {
  std::size_t i = 0;
  while (i < size_ && fields_[i].name != name) ++i;
  // Returns size_ when the name is absent.
  return i;
}

void HeaderTable::RecountLengths() {
  lengths_ = 0;
  for (std::size_t i = 0; i < size_; ++i) lengths_ |= LengthBit(fields_[i].name);
}

std::size_t HeaderTable::Count(std::string_view name) const {
  if (!MayHave(name)) return 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < size_; ++i)
    if (fields_[i].name == name) ++n;
  return n;
}

void HeaderTable::Set(std::string_view name, std::string_view value) {
  // Overwrite the first value in place (keeping its string's storage) and drop the rest.
  // Only the order of one name's values is ever observable (replies sort by name).
  for (std::size_t i = MayHave(name) ? 0 : size_; i < size_; ++i) {
    if (fields_[i].name != name) continue;
    std::size_t out = i + 1;
    // Example: [A,B,A,C] with Set(A) keeps index 0, compacts to [A,B,C] and leaves the second A as
    // a spare slot.
    for (std::size_t j = i + 1; j < size_; ++j) {
      if (fields_[j].name == name) continue;
      if (out != j) std::swap(fields_[out], fields_[j]);
      ++out;
    }
    size_ = out;
    fields_[i].value.assign(value);
    return;
  }
  Add(name, value);
}

void HeaderTable::Add(std::string_view name, std::string_view value) {
  if (size_ == fields_.size()) fields_.emplace_back();
  Field& f = fields_[size_++];
  f.name.assign(name);
  f.value.assign(value);
  lengths_ |= LengthBit(name);
}

void HeaderTable::Del(std::string_view name) {
  if (!MayHave(name)) return;
  std::size_t out = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    if (fields_[i].name == name) continue;
    if (out != i) std::swap(fields_[out], fields_[i]);
    ++out;
  }
  size_ = out;
  // The removed name's length bit may now match no field, so it is rebuilt rather than kept.
  RecountLengths();
}

void HeaderTable::RemoveAt(std::size_t i) {
  for (std::size_t j = i + 1; j < size_; ++j) std::swap(fields_[j - 1], fields_[j]);
  --size_;
  RecountLengths();
}

}  // namespace srv
