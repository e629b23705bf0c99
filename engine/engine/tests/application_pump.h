#pragma once
// The application's thread of 'caller' mode: pumps the engine's message queue every millisecond until
// destroyed. Destroy it before the engine, which serves its own queue while it closes.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "engine/engine/engine_impl.h"

namespace tessaro::audio_engine::engine::testing {

class ApplicationPump {
 public:
  explicit ApplicationPump(std::function<void()> pump)
      : thread_([this, pump = std::move(pump)] {
          while (!stop_.load()) {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  explicit ApplicationPump(Engine::Impl& engine) : ApplicationPump([&engine] { engine.pumpMessageThread(); }) {}
  ~ApplicationPump() {
    stop_.store(true);
    thread_.join();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tessaro::audio_engine::engine::testing
