#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>

namespace srv::platform {

// An event loop works in passes: it waits, then handles every event that was ready. Requests
// handled in one pass arrived together, so they may share work done for one of them (an
// open file, say) for as long as the pass lasts and never longer: a later request always
// sees the file system afresh, and nothing stays open while the server is idle.

// What a pass keeps may serve a request only if it was found after the request arrived:
// then the request may as well have been served at that moment, and no client can see the
// file system older than its own request. Arrival is the time the system stamped the last
// bytes read with the request, in nanoseconds on the Unix-epoch clock.
constexpr std::int64_t kArrivalUnknown = std::numeric_limits<std::int64_t>::max();
// Now, on the clock that stamps arriving data; taken before a look at the file system.
std::int64_t ArrivalClockNow();

// Asks for fn(ctx) to run when the calling thread's current pass ends. False when the thread
// runs no event loop: then nothing may be kept past the current call.
bool AtPassEnd(void (*fn)(void* ctx), void* ctx);

// For the event loops: marks the calling thread as running one, and ends a pass.
void BeginPasses();
void EndPass();

// A handful of entries kept for the current pass of the calling thread's loop, the oldest
// replaced first. When the pass ends every entry's Release() drops what must not outlive it
// (storage may stay, for the next pass to reuse).
template <typename Entry, std::size_t N>
class PassKept {
 public:
  // The first entry of this pass for which match(entry) holds, or null.
  template <typename Match>
  Entry* Find(Match match) {
    for (std::size_t i = 0; i < count_; ++i)
      if (match(entries_[i])) return &entries_[i];
    return nullptr;
  }

  // Room for one more entry, or null when nothing may be kept (no loop on this thread).
  Entry* Next() {
    if (!armed_ && !(armed_ = AtPassEnd(&PassKept::End, this))) return nullptr;
    Entry* e = &entries_[next_];
    next_ = (next_ + 1) % N;
    if (count_ < N) ++count_;
    return e;
  }

 private:
  static void End(void* self) {
    auto* kept = static_cast<PassKept*>(self);
    for (std::size_t i = 0; i < kept->count_; ++i) kept->entries_[i].Release();
    kept->count_ = kept->next_ = 0;
    kept->armed_ = false;
  }

  Entry entries_[N];
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  bool armed_ = false;
};

}  // namespace srv::platform
