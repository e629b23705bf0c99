#pragma once
// One video export. The producer pushes the mixed audio; the planner thread "tso.video.plan" turns
// it into planned steps and the video thread "tso.video" draws, reads back and hands frames and
// audio to the sink. Everything the threads share is guarded by one mutex and announced on one
// condition variable. Work that must run on the creator's thread (JavaScript backgrounds and sinks)
// is handed there as caller tasks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/video/export/driver/audio_block.h"
#include "engine/video/export/driver/export_progress.h"
#include "engine/video/export/driver/external_layer.h"
#include "engine/video/export/readback/frame_readback.h"
#include "engine/video/export/sinks/frame_sink.h"
#include "engine/video/gl/context/gl_context.h"
#include "engine/video/model/export_spec.h"

namespace tessaro::audio_engine::video {

class ExportDriver {
 public:
  struct Options {
    ExportSpec spec;
    std::int32_t sampleRate = 44100;
    std::filesystem::path angleDirectory;  // empty: the system's GL libraries
    std::unique_ptr<FrameSink> sink;
    std::function<double(double seconds)> beatAt;  // beats of frames planned after the audio ended
    std::uint64_t maxQueuedBlocks = 8;
    std::int32_t workerStartTimeoutMs = 30000;
    bool sinkOnExportThreads = true;
    std::int32_t stallTimeoutMs = 15000;
    std::int32_t audioTimeoutMs = 600000;
    // The producer may wait for what the sink was handed (an application's that listens to its
    // sink) before it pushes more: frames that wait for audio still to come are then planned once
    // it has pushed nothing for a while. The engine's own renderer never waits so.
    bool producerMayWaitForSink = false;
  };

  // Failure stages.
  static constexpr int kStageNone = 0;
  static constexpr int kStageGl = 1;
  static constexpr int kStageEncoder = 2;
  static constexpr int kStageWorker = 3;
  static constexpr int kStageReadback = 4;

  // Work on the caller's thread: the export thread waits for it.
  struct CallerTask {
    std::function<bool()> work;
    bool taken = false;
    bool done = false;
    bool ok = false;
  };

  // Routes a sink's writes through the caller's thread; finish and abandon run where they are called.
  class CallerThreadSink : public FrameSink {
   public:
    CallerThreadSink(ExportDriver& driver, FrameSink& inner) : driver_(driver), inner_(inner) {}
    bool writeAudio(const float* samples, std::size_t frames, std::string& error) override;
    bool writeVideo(const VideoFrameView& frame, std::string& error) override;
    bool takesNv12() override { return inner_.takesNv12(); }
    bool finish(std::string& error) override { return inner_.finish(error); }
    void abandon() override { inner_.abandon(); }

   private:
    ExportDriver& driver_;
    FrameSink& inner_;
  };

  class FramePlanner;
  class FrameLoop;

  explicit ExportDriver(Options options);
  ExportDriver(const ExportDriver&) = delete;
  ExportDriver& operator=(const ExportDriver&) = delete;
  ~ExportDriver();

  // The export's GL context, made on first use, or null with error. Made before launch it is left current on
  // the calling thread; after launch it is the video thread's to make current.
  GlContext* ensureContext(std::string& error);
  // The context made by ensureContext, shared so that a handle given to JavaScript never dangles.
  std::shared_ptr<GlContext> sharedContext();
  // Before launch only: the folder the GL context will load its libraries from.
  void setAngleDirectory(const std::filesystem::path& directory) { options_.angleDirectory = directory; }
  void addExternalLayer(const std::string& name, std::shared_ptr<const ExternalLayer> layer);
  std::shared_ptr<const ExternalLayer> externalLayer(const std::string& name);

  // Starts the video thread; onDone runs there at the end, outside the lock. Throws std::system_error
  // when the thread cannot start.
  void launch(std::function<void()> wake, std::function<void(bool ok, const std::string& error)> onDone);
  void launchNative(const std::filesystem::path& angleDirectory,
                    std::function<void(bool ok, const std::string& error)> onDone);

  // The producer's side. pushAudio waits for room; false once the export is cancelled or finished.
  // Waiting on the thread that runs the caller tasks, it runs them meanwhile, since the export may
  // need that very thread to make room; called from inside a caller task it does not wait, since
  // the export waits for that task.
  // Samples that are not finite numbers become silence (logged once an export), and levels past
  // full scale are clipped, so that the encoder never refuses the mix.
  bool pushAudio(const float* samples, std::size_t frames);
  // True when a push from this thread would wait for room that only this thread could make: the
  // export was attached here and not launched yet, and its queue is full.
  bool pushWouldWaitForever();
  void setBeat(double beat);
  void endAudio();
  bool waitFinished(std::string& error);

  // The planner's side: the next block, or ended; false with error after audioTimeoutMs without
  // audio, or false with error untouched when cancelled.
  bool takeAudio(AudioBlock& block, bool& ended, std::string& error);
  // The same wait up to `until`: none when neither a block nor the end came by then.
  std::optional<bool> takeAudioBy(AudioBlock& block, bool& ended, std::chrono::steady_clock::time_point until);
  // The failure of a wait for audio that lasted audioTimeoutMs.
  std::string noAudioText() const;

  void cancel();
  void abort(const std::string& text);
  // The process exits on this thread: cancel, and a caller task that runs on this thread, which the
  // exit never returns to, is waited for no longer.
  void endForExit();
  // Ends an export that nothing launched or attached by its start deadline, as a waiting producer
  // would: "the video worker did not start", the sink abandoned. True when it ended it now.
  bool expireUnstarted();
  std::chrono::steady_clock::time_point startDeadline() const noexcept { return startDeadline_; }
  void markAttached();
  void recordEnd(bool ok, const std::string& text, int stage);
  // The frame loop's failure path: the caller task's reason wins, a readback that failed on its own
  // makes the stage "readback"; the sink is abandoned. Always false.
  bool failExport(std::string& text, int stage);

  ExportProgress progress();
  // Adds to the counters under the lock.
  void addToProgress(const std::function<void(ExportProgress&)>& change);
  int failedStage();
  static std::string stageName(int stage);
  // A background that only JavaScript can draw: Shadertoy without its assets, or the preset
  // visualizer when the engine does not draw it.
  static bool needsJsWorker(const ExportSpec& spec);
  void joinVideoThread();

  bool cancelled() const noexcept { return cancelled_.load(); }
  bool launched() const noexcept { return launched_.load(); }
  const ExportSpec& spec() const noexcept { return options_.spec; }
  const Options& options() const noexcept { return options_; }

  // Caller-thread work.
  bool callOnCallerThread(std::function<bool()> work, const std::string& what, std::string& error);
  void runCallerTasks();
  // True on the thread that runs a caller task right now: anything it waits for must not wait for the export.
  bool runningCallerTaskHere() const noexcept { return taskThread_.load() == std::this_thread::get_id(); }
  bool explainFailure(std::string& error, const std::string& callError);

 private:
  void keepEncodable(std::vector<float>& samples);
  bool waitWithStartDeadline(std::unique_lock<std::mutex>& lock, const std::function<bool()>& condition);
  void failUnstarted();  // the lock is held
  void videoThread(std::function<void(bool, const std::string&)> onDone);
  bool start(std::string& error);
  bool runFrames(std::string& error);
  void abandonSink();

  Options options_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> launched_{false};

  std::mutex mutex_;
  std::condition_variable changed_;
  bool attached_ = false;
  std::thread::id attachedThread_;
  std::atomic<bool> nonFiniteReported_{false};
  std::chrono::steady_clock::time_point startDeadline_;
  bool finished_ = false;
  bool ok_ = false;
  std::string failureText_;
  int failureStage_ = kStageNone;
  bool glFailed_ = false;
  std::string cancelReason_;
  std::deque<AudioBlock> audio_;
  double currentBeat_ = 0;
  bool audioEnded_ = false;
  std::deque<std::shared_ptr<CallerTask>> callerTasks_;
  std::function<void()> wake_;
  std::thread::id callerThread_;  // the thread that runs the caller tasks, once launched with a wake
  std::atomic<std::thread::id> taskThread_{};  // the thread inside a caller task's work, while it runs
  bool callerGone_ = false;  // the process exits inside a caller task's work
  std::map<std::string, std::shared_ptr<const ExternalLayer>> externalLayers_;
  ExportProgress progress_;

  std::mutex contextMutex_;  // guards context_; taken before mutex_, never inside it
  std::shared_ptr<GlContext> context_;
  FrameReadback* readback_ = nullptr;  // the frame loop's, while it runs
  std::thread videoThread_;
};

}  // namespace tessaro::audio_engine::video
