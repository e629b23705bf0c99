/*
 * Turns a chosen few of the engine's callbacks into short text lines, kept in the order in which
 * they took the lock, and ignores the others. Callbacks may come from one thread while a test
 * reads from another: the list is guarded by a mutex, and queued message work is only counted, in
 * an atomic outside that list.
 */
#pragma once
// An event sink that records what the engine reports, in the place of the engine session.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine/event_sink.h"

namespace tessaro::audio_engine::engine::testing {

class RecordingEventSink : public EventSink {
 public:
  void stemsProgress(const StemJobInfo&, double, double, const std::string&) override {}
  void stemsDone(const StemJobInfo&, const std::string&) override {}
  // Keeps the audio key and the code but drops the message, so a test can compare the whole line
  // without depending on its wording.
  void stemsFailed(const StemJobInfo& job, const std::string& code, const std::string&) override {
    record("stemsFailed " + job.audioKey + " " + code);
  }
  void stemsState(bool available, const std::string&) override {
    record(std::string("stemsState ") + (available ? "available" : "unavailable"));
  }
  void stemsPrepared(const PreparedReport&) override {}
  void stemsSeparated(const SeparatedReport&) override {}
  void stemSegmentsReady(const std::string& audioKey, stems::FileType, const std::vector<std::int32_t>&) override {
    record("stemSegmentsReady " + audioKey);
  }
  // lastStateIs() searches for this exact "state " prefix and number; change both together.
  void stateChanged(std::int32_t state) override { record("state " + std::to_string(state)); }
  void blockRendered(std::uint64_t, std::uint64_t) override {}
  void messageWorkQueued() override { ++workQueued; }
  void sourceStateChanged(std::int32_t, std::int32_t) override {}
  void pluginLoadFailed(std::int32_t, const std::string&, const std::string&) override {}
  void effectLoadFailed(std::int32_t, const std::string&, const std::string&) override {}
  void pluginParameterChanged(std::int32_t, const std::string&, const std::string&, float) override {}
  void pluginState(std::int32_t, const std::string&, const std::string&) override {}
  void pluginHostEvent(const std::string&) override {}
  void playStepFailed(std::int32_t, const std::string&) override {}
  void slowStop(const StopTimes&) override {}
  void engineClosing() override { record("engineClosing"); }

  // Returns a copy made under the lock, so the caller can walk it while further events arrive.
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  // Whether the last state reported is `state`. The engine stores a state before it reports it, so a
  // test that saw a state waits for this as well before it reads the events.
  bool lastStateIs(std::int32_t state) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searches from the newest event back, passing over other kinds: after "state 2" and
    // "engineClosing", state 2 is still the last. "stemsState available" does not match, as the
    // prefix must stand at the very start.
    const auto last = std::find_if(events_.rbegin(), events_.rend(),
                                   [](const std::string& event) { return event.rfind("state ", 0) == 0; });
    // False as long as no state has been reported.
    return last != events_.rend() && *last == "state " + std::to_string(state);
  }

  std::atomic<std::uint64_t> workQueued{0};

 private:
  void record(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }

  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace tessaro::audio_engine::engine::testing
