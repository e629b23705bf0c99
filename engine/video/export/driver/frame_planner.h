#pragma once
// Turns an export's audio into the ordered work of the frame loop, on its own thread
// "tso.video.plan": each pushed block gives an audio step as soon as it is taken, then, once their
// beats are known (at once where the beat lengths cover the block, else once the next block is
// there, or once a producer that may wait for the sink has paused), a step for every frame inside
// it with its scene, audio analysis and layer data, and a block-done step; the end of the audio
// gives the remaining frames and the end step. At most 16 steps wait, so planning runs a bounded
// way ahead.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/video/export/analysis/frame_audio_analyzer.h"
#include "engine/video/export/driver/beat_timeline.h"
#include "engine/video/export/driver/export_driver.h"
#include "engine/video/export/driver/frame_clock.h"
#include "engine/video/export/driver/planned_step.h"
#include "engine/video/export/driver/repeat_frame_cache.h"
#include "engine/video/export/scene/scene_tracker.h"
#include "engine/video/layers/layer.h"

namespace tessaro::audio_engine::video {

class ExportDriver::FramePlanner {
 public:
  static constexpr std::size_t kMostQueuedSteps = 16;
  // The longest piece of a block whose frames share one audio analysis.
  static constexpr double kLongestPieceSeconds = 0.1;
  // How long a producer that may wait for the sink pushes nothing, while the drawing has nothing
  // left to do, before the frames that wait for its audio are planned without it: far beyond the
  // gaps between the pushes of a producer that goes on by itself, even on a loaded machine.
  static constexpr std::chrono::milliseconds kProducerGrace{200};

  // On the frame thread; the export description and the driver must outlive the planner.
  FramePlanner(ExportDriver& driver, const ExportSpec& spec, std::int32_t width, std::int32_t height);
  FramePlanner(const FramePlanner&) = delete;
  FramePlanner& operator=(const FramePlanner&) = delete;
  ~FramePlanner();

  // The layers that prepare per-frame data, asked in this order; whether the Shadertoy layer's
  // picture changes every frame (false without one).
  void setPreparingLayers(std::vector<Layer*> layers, bool shadertoyChangesEveryFrame);
  // Starts "tso.video.plan"; throws std::system_error when it cannot.
  void start();

  // The next step; false with error when planning failed or gave nothing for the wait's limit.
  bool takeStep(PlannedStep& step, std::string& error);
  // Whether a step is queued, so that takeStep would not wait.
  bool hasStep();
  // Cancels the driver, drops what is queued and joins the thread.
  void stop();
  // Waits for the thread to end after it pushed the end.
  void join();

  // Read after the planner thread ended.
  double firstBeat() const noexcept { return firstBeat_; }
  double lastBeat() const noexcept { return lastBeat_; }
  std::int64_t framesWithScene() const noexcept { return framesWithScene_; }

 private:
  // A block taken from the driver whose frames are still to plan.
  struct TakenBlock {
    double beat = 0;
    std::shared_ptr<const PlannedStep::BlockSamples> samples;
    // The beat lengths reach from the block's beat past its end: the beat of each of its moments
    // then follows from its time.
    bool beatLengthsCoverIt = false;
    bool audioSent = false;

    std::int64_t frames() const { return static_cast<std::int64_t>(samples->left.size()); }
  };

  void run();
  bool planAll(std::string& error);
  // The block split into its channels.
  TakenBlock takeBlock(AudioBlock block);
  // Pushes the block's audio step unless it went out already.
  bool sendAudio(TakenBlock& block, std::string& error);
  // The block's frames and its done step. nextBeat: the beat of the block after, none for the last.
  bool planBlockFrames(const TakenBlock& block, std::optional<double> nextBeat, std::string& error);
  std::size_t longestPiece() const;
  // The beat `position` sample frames (a fraction of one included) after the block's first.
  double beatWithin(const TakenBlock& block, std::optional<double> nextBeat, double position) const;
  bool planFrames(const std::vector<PlannedFrame>& frames, const BlockViews& views,
                  const std::shared_ptr<const PlannedStep::BlockSamples>& block, std::string& error);
  std::unique_ptr<FrameInputs> prepareSide(const SceneState& side, const SettingsRecord& settings, bool full,
                                           const BlockViews& views);
  bool pushStep(PlannedStep step, bool forced, std::string* error);
  // How long the frame loop has waited for a step with none queued; zero while it has not.
  std::chrono::steady_clock::duration drawingIdleFor(std::chrono::steady_clock::time_point now);

  ExportDriver& driver_;
  const ExportSpec& spec_;
  FrameClock clock_;
  BeatTimeline beatTimeline_;
  SceneTracker tracker_;
  FrameAudioAnalyzer analyzer_;
  const SettingsRecord defaultSettings_;
  FrameInputs template_;
  RepeatFrameCache repeats_;
  std::vector<Layer*> preparingLayers_;
  bool shadertoyChangesEveryFrame_ = false;
  double lastBlockBeat_ = 0;
  // Beats per sample frame over the latest block whose beats were known (from its own beat to the
  // next block's, or along the beat lengths): the pace at which the last block goes on.
  double beatsPerSampleFrame_ = 0;
  // The beat and length of the last block planned before the block after it came, until it comes.
  struct GuessedBlock {
    double beat = 0;
    std::int64_t frames = 0;
  };
  std::optional<GuessedBlock> guessedBlock_;
  bool haveFirstBeat_ = false;
  double firstBeat_ = 0;
  double lastBeat_ = 0;
  std::int64_t framesWithScene_ = 0;

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<PlannedStep> steps_;
  bool stopped_ = false;
  // Since when the frame loop waits for a step, while it does.
  std::optional<std::chrono::steady_clock::time_point> drawingIdleSince_;
};

}  // namespace tessaro::audio_engine::video
