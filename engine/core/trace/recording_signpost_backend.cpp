#include "engine/core/trace/recording_signpost_backend.h"

namespace tessaro::audio_engine::core {

void RecordingSignpostBackend::write(const SignpostEvent& event) noexcept {
  try {
    std::lock_guard lock(mutex_);
    events_.push_back(Event{event.begin, event.name != nullptr ? event.name : "",
                            event.category != nullptr ? event.category : "", event.id});
  } catch (...) {
    // A test backend that runs out of memory loses the event; the scope being measured goes on.
  }
}

std::vector<RecordingSignpostBackend::Event> RecordingSignpostBackend::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void RecordingSignpostBackend::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace tessaro::audio_engine::core
