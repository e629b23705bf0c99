#pragma once
// A call queued for the message thread by a thread that waits for it. It lives on the waiter's
// stack: the waiter stays until the call has run or it took the call back from the queue, so
// waiting allocates and frees nothing (the render thread waits so once a beat in an export).
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

namespace tessaro::audio_engine::engine {

class MessageCall {
 public:
  // The callable outlives the call.
  explicit MessageCall(const std::function<void()>& callable) : callable_(callable) {}
  MessageCall(const MessageCall&) = delete;
  MessageCall& operator=(const MessageCall&) = delete;

  // The callable's exception stays with the call, for the waiter to throw.
  void run() {
    try {
      callable_();
    } catch (...) {
      failure_ = std::current_exception();
    }
    // Told under the lock: once the waiter sees done it may leave, and the call with it.
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    ran_.notify_all();
  }
  // Whether the call ran within the timeout.
  bool waitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ran_.wait_for(lock, timeout, [this] { return done_; });
  }
  // After the call ran: throws the callable's exception, if any.
  void rethrowFailure() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  const std::function<void()>& callable_;
  std::mutex mutex_;
  std::condition_variable ran_;
  bool done_ = false;
  std::exception_ptr failure_;
};

}  // namespace tessaro::audio_engine::engine
