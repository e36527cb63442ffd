#pragma once
#include <string>
#include <string_view>

namespace srv {

// The process-wide log: each line is the local date and time, a blank and the message,
// written to standard error in one write so that lines from different connections never mix.
class StderrLogger {
 public:
  static void Print(std::string_view message);
  [[noreturn]] static void Fatal(std::string_view message);
  // The line as it would be written at the given local time (exposed for tests).
  static std::string FormatLine(int year, int month, int day, int hour, int minute, int second,
                                std::string_view message);
};

}  // namespace srv
