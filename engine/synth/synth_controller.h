#pragma once
// The one object through which the engine's play and export code drive the synth: it owns the
// engine and the desk built on it, forwards notes and control changes, renders blocks up to a
// requested time and hands every finished block, in order, once and only once its effects work
// is complete, to a block sink or a record callback. Every operation that changes the graph first
// completes and delivers what was already rendered. Used from its owner's one thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/synth/block_sink.h"
#include "engine/synth/channels/studio_channels.h"
#include "engine/synth/engine.h"
#include "engine/synth/synth_options.h"

namespace tessaro::audio_engine::schedule {
struct LaneStep;
}

namespace tessaro::audio_engine::synth {

struct SynthControllerOptions {
  std::int32_t carriedCount = 1024;  // carried for the configuration's callers
  double carriedSeconds = 30.0;      // carried for the configuration's callers
  SynthOptions synth;
};

struct RenderUntilResult {
  double reached = 0.0;  // the engine's time: the start of the next block
  std::optional<StreamShortfall> shortfall;
  std::uint64_t putCount = 0;
  // Line claims during this call that found no free slots (those chains were silent) and slots
  // claimed twice: an export fails on either instead of writing silent or corrupt audio.
  std::int64_t outOfBuffers = 0;
  std::int64_t doubleClaims = 0;
};

class SynthController {
 public:
  // Each delivered block, interleaved stereo, in a buffer the controller keeps and reuses: valid only
  // during the call, so that delivering blocks frees nothing.
  using RecordCallback = std::function<void(const std::vector<float>&, const RecordMetaData&)>;

  explicit SynthController(const SynthControllerOptions& options);
  ~SynthController();
  SynthController(const SynthController&) = delete;
  SynthController& operator=(const SynthController&) = delete;

  void setup(const StudioChannelsOptions& channelOptions, const std::vector<ControlListEntry>& controls,
             IStreamCache* streamCache, double sampleRate, std::int32_t threads);
  void initEngine(double sampleRate, std::int32_t threads);
  void start(RecordCallback callback);

  SynthNote* addNote(double time, const NoteRecord& record, double releaseTime, double tail);
  // A lane step's control updates; flushes first when they would reach blocks still in flight.
  void handleControlUpdates(const schedule::LaneStep& update);
  void muteChannel(std::int32_t channel, bool muted);
  void overrideControl(std::int32_t channel, std::uint32_t control, ControlOverride value);
  void releaseOverride(std::int32_t channel, std::uint32_t control);
  void clearChannelState();
  void stopChannel(std::int32_t channel);
  void cutNotesFrom(double time);
  std::int32_t releaseNotesAt(double time, double tail);
  // The cut time of a switch that cut the play short.
  void setCutTime(double time);
  // A seek's window [time, time + lookahead], with effects and a finite lookahead only.
  void setSeekWindow(double time);
  void startBlend(double time);
  void markStateReset(double time);

  RenderUntilResult renderUntil(double until);
  void flushPending();
  bool halt();
  // Ends the work with the engine's effects host as the controller's destruction would (the queued
  // effects work flushed, its records delivered, every ticket redeemed); after it, the controller
  // calls the host no more and may be destroyed on any thread.
  void releaseEffects();

  bool ready() const { return ready_; }
  Engine* engine() const { return engine_.get(); }
  StudioChannels* channels() const { return channels_.get(); }
  std::size_t pendingBlocks() const { return pending_.size(); }

  // Owner's settings (the play code sets all of them; the export only deferDelivery).
  bool deferDelivery = false;
  BlockSink* blockSink = nullptr;
  bool skipSourceCheck = false;
  double timeOffset = 0.0;

 private:
  struct PendingBlock {
    std::int64_t blockIndex;
    std::int32_t emptyBlocks;
    double time;
    double timeOffset;
  };

  // Flushes first when an update would reach blocks whose effects work is still queued.
  void flushBeforeUpdate(std::int32_t channel, double fromTime, std::int32_t blockCount);
  void deliverPending();
  void dropPending() { pending_.clear(); }
  void destroy();

  SynthControllerOptions options_;
  bool ready_ = false;
  bool initialising_ = false;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<StudioChannels> channels_;
  SynthTrack* track_ = nullptr;
  double sampleRate_ = 0.0;
  std::int32_t threads_ = 0;
  bool running_ = false;
  RecordCallback recordCallback_;
  std::vector<float> recorded_;
  // Oldest first; a few blocks at most (the engine's ring holds 16), kept without reallocation.
  std::vector<PendingBlock> pending_;
};

}  // namespace tessaro::audio_engine::synth
