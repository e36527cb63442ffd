// Runs every registered check; the exit status is 0 only when all of them held.
#include <cstdlib>
#include <exception>

#include "check.h"

namespace wincheck {

Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace wincheck

int main() {
  wincheck::Registry& r = wincheck::GetRegistry();
  int failed_tests = 0;
  for (const auto& [name, fn] : r.tests) {
    const int before = r.failures;
    std::cout << "[ RUN  ] " << name << std::endl;
    try {
      fn();
    } catch (const std::exception& e) {
      ++r.failures;
      std::cout << "  exception: " << e.what() << std::endl;
    }
    const bool ok = r.failures == before;
    if (!ok) ++failed_tests;
    std::cout << (ok ? "[  OK  ] " : "[ FAIL ] ") << name << std::endl;
  }
  std::cout << "winplatform: " << r.tests.size() << " tests, " << r.checks << " checks, " << failed_tests
            << " tests failed" << std::endl;
  // Ends like the server does: a server made by a check keeps its event loops running, so
  // nothing may be torn down under them.
  std::cout.flush();
  std::_Exit(r.failures == 0 ? 0 : 1);
}
