#pragma once
// A few checks of the Windows platform layer that only make sense on Windows (run under
// Wine in CI): GoogleTest is not part of the cross toolchain, so this is a plain program
// whose exit status says whether every check held.
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace wincheck {

struct Registry {
  std::vector<std::pair<std::string, std::function<void()>>> tests;
  int failures = 0;
  int checks = 0;
};

Registry& GetRegistry();

struct Register {
  Register(const char* name, std::function<void()> fn) { GetRegistry().tests.emplace_back(name, std::move(fn)); }
};

inline void Report(bool ok, const char* file, int line, const std::string& what) {
  Registry& r = GetRegistry();
  ++r.checks;
  if (!ok) {
    ++r.failures;
    std::cout << file << ":" << line << ": check failed: " << what << std::endl;
  }
}

template <typename A, typename B>
std::string Describe(const char* a_text, const char* b_text, const A& a, const B& b) {
  std::ostringstream s;
  s << a_text << " == " << b_text << "\n    left:  " << a << "\n    right: " << b;
  return s.str();
}

}  // namespace wincheck

#define WIN_TEST(name)                                                 \
  static void name();                                                  \
  static const ::wincheck::Register name##_registered(#name, &name);   \
  static void name()

#define CHECK(cond) ::wincheck::Report(static_cast<bool>(cond), __FILE__, __LINE__, #cond)

#define CHECK_EQ(a, b)                                                                         \
  do {                                                                                         \
    const auto& check_a_ = (a);                                                                \
    const auto& check_b_ = (b);                                                                \
    const bool check_ok_ = check_a_ == check_b_;                                               \
    ::wincheck::Report(check_ok_, __FILE__, __LINE__,                                          \
                       check_ok_ ? std::string() : ::wincheck::Describe(#a, #b, check_a_, check_b_)); \
  } while (0)
