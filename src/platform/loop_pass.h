#pragma once

namespace srv::platform {

// An event loop works in passes: it waits, then handles every event that was ready. Requests
// handled in one pass arrived together, so they may share work done for one of them (an
// open file, say) for as long as the pass lasts and never longer: a later request always
// sees the file system afresh, and nothing stays open while the server is idle.

// Asks for fn(ctx) to run when the calling thread's current pass ends. False when the thread
// runs no event loop: then nothing may be kept past the current call.
bool AtPassEnd(void (*fn)(void* ctx), void* ctx);

// For the event loops: marks the calling thread as running one, and ends a pass.
void BeginPasses();
void EndPass();

}  // namespace srv::platform
