#pragma once
// Event loops and connected sockets. Each platform defines `EventLoop` and `Socket` with the
// same interface:
//
//   EventLoop: Run() on one thread; io() is the asio context accepted sockets are made on;
//     Adopt(socket, fn, ctx) hands an accepted socket over from any thread and calls
//     fn(ctx, loop, socket) on the loop's thread (an asio socket on Windows, a descriptor on
//     Linux, where the first loop also accepts: Stop(), and a listener's Readable(),
//     MarkDrained() and native()).
//   Socket (owned by one connection, used only on its loop's thread):
//     co_await Read(buf, n)          -> int64: bytes read, 0 at end of stream, -1 on failure
//     co_await Write(data, n)        -> bool: everything was written
//     co_await SendFile(file, off, n)-> int64: bytes sent (fewer when the file ended early or
//                                       sending failed; failed() tells which)
//     co_await Sleep(ms)
//     WhenReadable(fn, ctx)          calls fn(ctx) once from the loop when a read would not wait
//     ShutdownSend(), Close(), PeerAddress()
//     drained(): the last read emptied the socket, so new data will wake WhenReadable.
#ifdef _WIN32
#include "platform/windows/socket_impl.h"
#else
#include "platform/posix/socket_impl.h"
#endif
