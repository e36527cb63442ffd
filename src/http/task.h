#pragma once
// A minimal coroutine task: lazily started, awaited by exactly one caller, resumed through
// symmetric transfer. Frames come from a per-thread cache, so the steady state of a busy
// connection allocates nothing.
#include <coroutine>
#include <cstddef>
#include <exception>
#include <new>
#include <utility>

namespace srv {

namespace detail {

// Frames are recycled by size class (64-byte steps up to 4 KiB) on the thread that freed
// them; a connection's coroutines all run on one thread, so a frame is reused where it lives.
class FrameCache {
 public:
  static void* Allocate(std::size_t n) {
    std::size_t cls = (n + kHeader + kStep - 1) / kStep;
    if (cls < kClasses) {
      Cache& c = Local();
      if (Block* b = c.free[cls]) {
        c.free[cls] = b->next;
        --c.count[cls];
        return Stamp(b, cls);
      }
      return Stamp(::operator new(cls * kStep), cls);
    }
    return Stamp(::operator new(n + kHeader), kClasses);
  }
  static void Free(void* p) noexcept {
    char* base = static_cast<char*>(p) - kHeader;
    std::size_t cls = *reinterpret_cast<std::size_t*>(base);
    if (cls < kClasses) {
      Cache& c = Local();
      if (c.count[cls] < kMaxCached) {
        Block* b = reinterpret_cast<Block*>(base);
        b->next = c.free[cls];
        c.free[cls] = b;
        ++c.count[cls];
        return;
      }
    }
    ::operator delete(base);
  }

 private:
  static constexpr std::size_t kStep = 64;
  static constexpr std::size_t kClasses = 64;
  static constexpr std::size_t kHeader = alignof(std::max_align_t);
  static constexpr std::size_t kMaxCached = 1024;
  struct Block {
    Block* next;
  };
  struct Cache {
    Block* free[kClasses] = {};
    std::size_t count[kClasses] = {};
    ~Cache() {
      for (Block*& head : free) {
        while (head) {
          Block* next = head->next;
          ::operator delete(head);
          head = next;
        }
      }
    }
  };
  static Cache& Local() {
    thread_local Cache cache;
    return cache;
  }
  static void* Stamp(void* block, std::size_t cls) {
    *static_cast<std::size_t*>(block) = cls;
    return static_cast<char*>(block) + kHeader;
  }
};

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;

  static void* operator new(std::size_t n) { return FrameCache::Allocate(n); }
  static void operator delete(void* p) noexcept { FrameCache::Free(p); }

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      std::coroutine_handle<> next = h.promise().continuation;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

}  // namespace detail

template <class T>
class Task;

namespace detail {

// What every task does with its frame: own it, start it when awaited, resume the awaiter
// when it finishes, and pass on a failure.
template <class Promise>
class TaskBase {
 public:
  TaskBase(TaskBase&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  TaskBase(const TaskBase&) = delete;
  TaskBase& operator=(const TaskBase&) = delete;
  ~TaskBase() {
    if (h_) h_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) noexcept {
    h_.promise().continuation = caller;
    return h_;
  }

 protected:
  explicit TaskBase(std::coroutine_handle<Promise> h) : h_(h) {}
  Promise& Finished() {
    if (h_.promise().error) std::rethrow_exception(h_.promise().error);
    return h_.promise();
  }

  std::coroutine_handle<Promise> h_;
};

template <class T>
struct ValuePromise : PromiseBase {
  T value{};
  Task<T> get_return_object();
  template <class U>
  void return_value(U&& v) {
    value = std::forward<U>(v);
  }
};

struct VoidPromise : PromiseBase {
  Task<void> get_return_object();
  void return_void() {}
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task : public detail::TaskBase<detail::ValuePromise<T>> {
  using Base = detail::TaskBase<detail::ValuePromise<T>>;

 public:
  using promise_type = detail::ValuePromise<T>;
  explicit Task(std::coroutine_handle<promise_type> h) : Base(h) {}
  T await_resume() { return std::move(this->Finished().value); }
};

template <>
class [[nodiscard]] Task<void> : public detail::TaskBase<detail::VoidPromise> {
 public:
  using promise_type = detail::VoidPromise;
  explicit Task(std::coroutine_handle<promise_type> h) : TaskBase(h) {}
  void await_resume() { Finished(); }
};

namespace detail {

template <class T>
Task<T> ValuePromise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<ValuePromise<T>>::from_promise(*this));
}

inline Task<void> VoidPromise::get_return_object() {
  return Task<void>(std::coroutine_handle<VoidPromise>::from_promise(*this));
}

}  // namespace detail

// Runs a task to its end with nobody awaiting it; its frame is freed when it finishes.
struct Detached {
  struct promise_type {
    static void* operator new(std::size_t n) { return detail::FrameCache::Allocate(n); }
    static void operator delete(void* p) noexcept { detail::FrameCache::Free(p); }
    Detached get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
};

inline Detached Spawn(Task<void> task) { co_await std::move(task); }

}  // namespace srv
