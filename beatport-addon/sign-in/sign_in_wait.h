#pragma once
// One attempt's listener: installed in a client's PartnerEvents for its lifetime, it takes the first
// event, which it consumes only when the predicate accepts it.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "beatport-addon/sign-in/partner_events.h"

class SignInWait {
 public:
  using Predicate = std::function<bool(std::int32_t event, const std::string& message)>;

  SignInWait(PartnerEvents& events, Predicate predicate);
  ~SignInWait();
  SignInWait(const SignInWait&) = delete;
  SignInWait& operator=(const SignInWait&) = delete;

  // 0 when the first event arrived, 1 when the time passed first, 2 when cancel said so first;
  // cancel and the time are looked at on entry and at least every 50 ms.
  std::int32_t wait(std::int64_t timeoutMs, const std::function<bool()>& cancel);

  struct Settled {
    std::int32_t event = 3;
    std::string message;
    std::string loginUrl;
    bool matched = false;
  };
  Settled settled();

 private:
  bool onEvent(std::int32_t event, const std::string& message);

  std::mutex lock_;
  std::condition_variable wakeup_;
  bool done_ = false;
  Settled settled_;
  Predicate predicate_;
  PartnerEvents& events_;
};
