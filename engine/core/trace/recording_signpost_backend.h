#pragma once
// A signpost backend that keeps every event it is given, for tests. It locks and allocates, so it
// serves tests only, never a real-time thread in production.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/trace/signposts.h"

namespace tessaro::audio_engine::core {

class RecordingSignpostBackend final : public SignpostBackend {
 public:
  struct Event {
    bool begin = true;
    std::string name;
    std::string category;
    const void* id = nullptr;
  };

  // Whether it acts as an attached tracing session; true from construction.
  void setListening(bool listening) noexcept { listening_.store(listening); }
  bool listening() const noexcept override { return listening_.load(); }

  void write(const SignpostEvent& event) noexcept override;

  std::vector<Event> events() const;
  void clear();

 private:
  std::atomic<bool> listening_{true};
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace tessaro::audio_engine::core
