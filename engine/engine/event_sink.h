#pragma once
// Everything the engine reports to the engine session, beside the stem reports it shares with the
// stems controller. Calls come from the engine's threads (control, render, message thread) and the
// stem service's; the session turns them into its events.
#include <cstdint>
#include <string>

#include "engine/engine/play/stop_times.h"
#include "engine/stems/service/controller/stems_events.h"

namespace tessaro::audio_engine::engine {

class EventSink : public StemsEvents {
 public:
  // The play state changed (0 idle, 1 starting, 2 playing, 3 ended, 4 failed).
  virtual void stateChanged(std::int32_t state) = 0;
  // A block went into the output ring: its slot count and the write index after it (1 .. slots).
  virtual void blockRendered(std::uint64_t slots, std::uint64_t writeIndex) = 0;
  // Work waits for the message thread ('caller' mode): the session asks for a pump turn.
  virtual void messageWorkQueued() = 0;
  // A source of the live play changed its coverage state (0..5).
  virtual void sourceStateChanged(std::int32_t source, std::int32_t state) = 0;
  virtual void pluginLoadFailed(std::int32_t lane, const std::string& pluginId, const std::string& error) = 0;
  virtual void effectLoadFailed(std::int32_t lane, const std::string& effectId, const std::string& error) = 0;
  virtual void pluginParameterChanged(std::int32_t lane, const std::string& pluginId, const std::string& parameter,
                                      float value) = 0;
  virtual void pluginState(std::int32_t lane, const std::string& pluginId, const std::string& state) = 0;
  virtual void pluginHostEvent(const std::string& event) = 0;
  // A piece of a play step failed (0 seek, 1 loop, 2 edit, other: step); the play goes on.
  virtual void playStepFailed(std::int32_t kind, const std::string& text) = 0;
  // A stop took 1 s or more.
  virtual void slowStop(const StopTimes& times) = 0;
  // The engine's destruction begins.
  virtual void engineClosing() = 0;
};

}  // namespace tessaro::audio_engine::engine
