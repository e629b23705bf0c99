#pragma once
// The telemetry packets of one live play, built on its device-out thread: one per heard block from
// the second on, and idle ones while nothing is heard, each handed to the telemetry callback without
// waiting.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine/render/audio_block.h"
#include "engine/host/session/session.h"
#include "engine/host/telemetry/telemetry_frame.h"

namespace tessaro::audio_engine::host {

class TelemetryBuilder {
 public:
  // What the device-out loop knows when it asks for a packet.
  struct LoopState {
    double prevBeat = 0.0;
    double prevTime = 0.0;
    double sampleRate = 44100.0;
    std::uint64_t underruns = 0;
    double deviceLatency = 0.0;
  };
  // A heard block: its record, the seconds of it already played, its peaks and, when captured, its
  // samples with their sample position.
  struct Heard {
    const engine::BlockMetadata* block = nullptr;
    double offset = 0.0;
    float peaks[2] = {0.0f, 0.0f};
    const float* samples = nullptr;
    double samplePosition = 0.0;
  };
  using Sink = std::function<void(std::vector<std::uint8_t>)>;
  using SubscriptionSource = std::function<std::shared_ptr<const Session::Subscription>()>;
  // The application's revision of an engine store revision, when the session still knows it.
  using RevisionSource = std::function<std::optional<std::int64_t>(std::uint64_t storeRevision)>;

  TelemetryBuilder(SessionEngine& engine, Sink sink, SubscriptionSource subscription, RevisionSource revisions,
                   bool hasEffects, bool hasDeviceOutput, std::int64_t revisionAtStart);

  // heard absent: an idle packet at the cue position.
  void update(const std::optional<Heard>& heard, const LoopState& loop, double cueBeat);

 private:
  std::vector<float> controlValues(const Session::Subscription& subscription);

  SessionEngine& engine_;
  Sink sink_;
  SubscriptionSource subscription_;
  RevisionSource revisions_;
  bool hasEffects_;
  bool hasDeviceOutput_;
  std::int64_t revisionAtStart_;
  std::uint32_t sequence_ = 0;
  std::uint64_t lastCoverageMisses_ = 0;
  std::optional<std::vector<TelemetryControl>> keyedControls_;
  std::uint64_t keyedVersion_ = 0;
  std::vector<std::int64_t> keys_;
  TelemetryFrame frame_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace tessaro::audio_engine::host
