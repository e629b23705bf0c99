#pragma once
// A cancellation flag shared by a job and its workers: copies share one flag, and a job that
// finds it set ends by throwing core::Cancelled.
#include <atomic>
#include <memory>

#include "engine/core/threads/cancelled.h"

namespace tessaro::audio_engine::core {

class CancellationToken {
 public:
  CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const noexcept { flag_->store(true, std::memory_order_release); }
  bool cancelled() const noexcept { return flag_->load(std::memory_order_acquire); }
  void throwIfCancelled() const {
    if (cancelled()) throw Cancelled();
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace tessaro::audio_engine::core
