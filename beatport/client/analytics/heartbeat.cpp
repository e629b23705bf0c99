/*
 * Runs one background thread that sends a heartbeat request each interval while isPlaying_ reports
 * a playing track. The loop ends when the client is no longer online, or when stopAndJoin sets
 * stop_ and wakes the wait.
 */
#include "beatport/client/analytics/heartbeat.h"

#include "beatport/client/core/impl/client_impl.h"
#include "platform/os/threads/thread_priority.h"

namespace beatport {

namespace os = tessaro::platform::os;

Heartbeat::Heartbeat(client_impl& impl, std::function<bool()> isPlaying) : impl_(impl), isPlaying_(std::move(isPlaying)) {}

Heartbeat::~Heartbeat() { stopAndJoin(); }

void Heartbeat::start() { thread_ = std::thread([this] { run(); }); }

void Heartbeat::stopAndJoin() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // A thread cannot join itself, so a call from the heartbeat thread only sets the flag.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Heartbeat::run() {
  try {
    os::setCurrentThreadPriority(os::ThreadPriority::belowNormal);
  } catch (const std::exception&) {
  }
  client_impl* impl = &impl_;
  const EventFunction events = impl_.events;
  while (true) {
    {
      ClientGuard guard = impl_.enter();
      if (!guard || impl_.state() != userState::Online) return;
    }
    if (isPlaying_()) {
      auto beat = std::make_unique<request>("/my/link/heartbeat/");
      beat->addHeader("X-LINK-DEVICE-ID", impl_.deviceId);
      try {
        // The answer handler captures impl and events rather than this, and enters the client
        // again before it raises the event.
        impl_.dispatcher->send(std::move(beat), [impl, events](request&, Response& response) {
          ClientGuard guard = impl->enter();
          if (guard && response.status == 409 && events) events(partnerEvent::StopPlayback, "Stop playback.");
        });
      } catch (const std::exception&) {
        // The next beat tries again.
      }
    }
    std::unique_lock<std::mutex> guard(mutex_);
    // True only once stop_ is set; a timeout gives false and leads to the next beat.
    if (wake_.wait_for(guard, impl_.timings.heartbeatInterval, [this] { return stop_; })) return;
  }
}

}  // namespace beatport
