/*
 * Hooks into the client's events, records the first one and wakes the waiting thread. The locks
 * are taken in one order, events_.lock and then lock_.
 */
#include "beatport-addon/sign-in/sign_in_wait.h"

#include <chrono>

SignInWait::SignInWait(PartnerEvents& events, Predicate predicate) : predicate_(std::move(predicate)), events_(events) {
  std::lock_guard<std::mutex> guard(events_.lock);
  events_.handler = [this](beatport::partnerEvent event, const std::string& message) {
    return onEvent(static_cast<std::int32_t>(event), message);
  };
}

// Taking the lock waits for a handler call in progress, so none can use this object afterwards.
SignInWait::~SignInWait() {
  std::lock_guard<std::mutex> guard(events_.lock);
  events_.handler = nullptr;
}

bool SignInWait::onEvent(std::int32_t event, const std::string& message) {
  bool matched = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (done_) return false;
    if (event == 1) {
      settled_.loginUrl = message;
    } else {
      settled_.message = message;
    }
    settled_.event = event;
    done_ = true;
    // Runs under lock_, so the predicate must not call settled. Without a predicate the event ends
    // the wait but is not consumed.
    matched = predicate_ ? predicate_(event, message) : false;
    settled_.matched = matched;
  }
  wakeup_.notify_one();
  return matched;
}

std::int32_t SignInWait::wait(std::int64_t timeoutMs, const std::function<bool()>& cancel) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> guard(lock_);
  while (!done_) {
    if (cancel && cancel()) return 2;
    if (std::chrono::steady_clock::now() >= start + std::chrono::milliseconds(timeoutMs)) return 1;
    // Sleeps in slices of 50 ms because nothing signals a cancel.
    wakeup_.wait_for(guard, std::chrono::milliseconds(50), [this] { return done_; });
  }
  return 0;
}

SignInWait::Settled SignInWait::settled() {
  std::lock_guard<std::mutex> guard(lock_);
  return settled_;
}
