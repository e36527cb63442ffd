#include "platform/loop_pass.h"

#include <chrono>
#include <utility>
#include <vector>

namespace srv::platform {
namespace {

struct PassState {
  bool in_loop = false;
  std::vector<std::pair<void (*)(void*), void*>> at_end;
  std::vector<std::pair<void (*)(void*), void*>> running;
};

thread_local PassState pass;

}  // namespace

std::int64_t ArrivalClockNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool AtPassEnd(void (*fn)(void* ctx), void* ctx) {
  if (!pass.in_loop) return false;
  pass.at_end.emplace_back(fn, ctx);
  return true;
}

void BeginPasses() { pass.in_loop = true; }

void EndPass() {
  if (pass.at_end.empty()) return;
  // A callback may ask again for the next pass; it lands in the fresh list.
  pass.running.swap(pass.at_end);
  for (auto& [fn, ctx] : pass.running) fn(ctx);
  pass.running.clear();
}

}  // namespace srv::platform
