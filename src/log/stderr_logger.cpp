/*
 * Builds log lines of the form "YYYY/MM/DD hh:mm:ss message" and writes each whole line with one
 * WriteStderr call under a process-wide mutex. Fatal logs the line first, then ends the process.
 */
#include "log/stderr_logger.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/clock.h"
#include "platform/console.h"

namespace srv {
namespace {

std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}

// Writes only the last two decimal digits: 5 gives "05" and 123 gives "23".
void Put2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + (v / 10) % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

std::string StderrLogger::FormatLine(int year, int month, int day, int hour, int minute,
                                     int second, std::string_view message) {
  std::string line;
  line.reserve(20 + message.size() + 1);
  char y[16];
  // The year is zero-padded to four digits, so 7 gives "0007". A 16-byte buffer holds any int.
  std::snprintf(y, sizeof y, "%04d", year);
  line.append(y).push_back('/');
  Put2(line, month);
  line.push_back('/');
  Put2(line, day);
  line.push_back(' ');
  Put2(line, hour);
  line.push_back(':');
  Put2(line, minute);
  line.push_back(':');
  Put2(line, second);
  line.push_back(' ');
  line.append(message);
  // A line feed is added only when missing, so a message that already ends in one gets no blank
  // line. An empty message yields just the time stamp.
  if (message.empty() || message.back() != '\n') line.push_back('\n');
  return line;
}

void StderrLogger::Print(std::string_view message) {
  // The clock is read before the lock: a line's time is when it was asked for.
  platform::CivilTime t = platform::LocalNow();
  std::string line = FormatLine(t.year, t.month, t.day, t.hour, t.minute, t.second, message);
  std::lock_guard<std::mutex> lock(LogMutex());
  platform::WriteStderr(line);
}

void StderrLogger::Fatal(std::string_view message) {
  Print(message);
  // std::_Exit ends the process without running atexit handlers or flushing stdio buffers. The
  // line has already gone out through WriteStderr.
  std::_Exit(1);
}

}  // namespace srv
