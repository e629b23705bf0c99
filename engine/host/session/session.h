#pragma once
// The engine session behind one application Engine: owns the engine and the session's threads,
// takes the posted message texts, runs them one at a time on "tso.session" and sends every answer
// and engine event through one send callback.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/threads/cancellation_token.h"
#include "engine/core/profile/profiler.h"
#include "engine/core/reports/reporter.h"
#include "engine/engine/device/device_event.h"
#include "engine/engine/engine_options.h"
#include "engine/engine/services/service_pool.h"
#include "engine/host/adapter/session_engine.h"
#include "engine/host/play/preview_track.h"
#include "engine/host/session/session_options.h"
#include "engine/protocol/messages/message.h"

namespace tessaro::audio_engine::streaming {
class StreamingSources;
class PreviewSources;
struct SessionStatus;
struct TrackUpdate;
}  // namespace tessaro::audio_engine::streaming
namespace tessaro::audio_engine::engine {
class DeviceOutput;
class PreviewVoice;
struct PreviewEvent;
}

namespace tessaro::audio_engine::host {

inline constexpr std::int32_t kProtocolVersion = 2;
inline constexpr const char* kEngineVersion = "0.3.1";
inline constexpr const char* kBuildRevision = "62e5ec92000e";

struct RenderResultEvent;

class Session {
 public:
  class Events;
  using SendCallback = std::function<void(std::string text, std::vector<float> payload)>;
  // Makes the engine from its options and the session's event sink.
  using EngineFactory = std::function<std::unique_ptr<SessionEngine>(engine::EngineOptions)>;

  struct ErrorReply {
    std::string code;
    std::string message;
    std::optional<std::string> request;
    std::optional<std::string> id;
  };
  struct DeviceFailure {
    std::string text;
  };
  using Item = std::variant<Message, ErrorReply, nlohmann::json, DeviceFailure>;

  // What a telemetry subscription selects; constant once made.
  struct Subscription {
    std::int64_t id = 0;
    bool tap = false;
    std::optional<std::vector<TelemetryControl>> controls;
    bool sourcePositions = false;
  };

  // Makes the real engine.
  Session(SessionOptions options, SendCallback send);
  Session(SessionOptions options, SendCallback send, const EngineFactory& makeEngine);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Stops all work; calls pump (may be empty) while it waits for work that needs the caller's
  // thread. Safe to call more than once and from the session thread itself.
  void stop(const std::function<void()>& pump);

  // Application thread: parses, settles acknowledgements and cancels of the running render at once,
  // queues the rest. Answers leave from the session thread, in message order.
  void post(std::string text);
  // Any thread: an "internal" error reply naming the failed call.
  void reportInternal(const std::string& context, const std::string& text);
  void releaseRender(const std::string& id);

  // The engine's message-thread work, then the queued main-thread tasks ('caller' mode).
  void pumpMainThread();
  void runOnMainThread(std::function<void()> task);
  void stopPlay();

  void sendEvent(const nlohmann::json& event, std::vector<float> payload);
  void sendError(const std::string& code, const std::string& message, std::optional<std::string> request = {},
                 std::optional<std::string> id = {});
  // Any thread: queued behind the pending replies; dropped once the session is stopping.
  void emit(nlohmann::json event);
  void sendUnlessStopping(const nlohmann::json& event, std::vector<float> payload);
  // Waits up to 20 ms for an engine wake; true when the predicate does not hold.
  bool waitForWake(const std::function<bool()>& predicate);

  // A play is starting or running.
  bool playActive() const;
  // An audio device is open and not stopped for idleness.
  bool deviceRunning() const;
  bool hasDeviceOutput() const;
  std::uint64_t playCount() const { return playCounter_.load(); }
  std::vector<std::string> capabilities() const;
  // What the engine is and how it was made; any thread that sends events.
  nlohmann::json engineInfo();

  // The record texts the export helper is given, by (table, key), with their epoch and revision.
  using RecordMirror = std::map<std::pair<std::uint32_t, std::string>, std::shared_ptr<const std::string>>;
  struct ExportRecords {
    RecordMirror records;
    std::int64_t epoch = 0;
    std::int64_t rev = 0;
  };
  ExportRecords exportRecords();
  // The application's revision of each recent store revision of the engine (at most 256).
  std::map<std::uint64_t, std::int64_t> revisionsByStore();
  // The application's revision that one store revision of the engine stands for, when still kept.
  std::optional<std::int64_t> revisionOfStore(std::uint64_t storeRevision);
  // Audio records that play streamed tracks (session thread).
  const std::set<std::string>& streamedAudioKeys() const { return streamedAudioKeys_; }
  // The current telemetry subscription; none before the first subscribeTelemetry.
  std::shared_ptr<const Subscription> subscription();
  // The engine's event sink: what the engine's threads report through.
  Events& events() { return *events_; }

  // Queues a job on the job service under the request's id; a second job of that id while the first
  // is queued or running, or a job after the stop began, is answered "busy" with the kind as request.
  using JobFunction = engine::ServicePool::Job;
  void startJob(const std::string& kind, const std::string& id, JobFunction job);

  // Diagnostic reports, only while reports are enabled; any thread. The report goes straight to
  // the send callback, past the event observer.
  void report(const std::string& level, const std::string& kind, const std::string& message, nlohmann::json tags,
              std::optional<std::string> fingerprint = std::nullopt);
  // The project size, memory figures (owner names hashed) and engine counters of a report.
  nlohmann::json reportContexts();
  // The output device's thread: a device failure becomes a report from the session thread.
  void queueDeviceError(const std::string& text);
  // The device output's listener, on the thread the device reports from.
  void onDeviceEvent(engine::DeviceEvent event, const std::string& text);
  // Whether streamed tracks can be opened: streaming sources were made at construction.
  bool hasStreaming() const { return streamingSources_ != nullptr; }
  // Set by the render Parts while the current or last render runs in the export helper.
  void setRenderInHelper(bool inHelper) { renderInHelper_.store(inHelper); }
  // How long a helper render may stay silent, and how long it has to answer a cancel.
  void setHelperLimits(std::chrono::nanoseconds silence, std::chrono::nanoseconds cancelWait) {
    helperSilence_ = silence;
    helperCancelWait_ = cancelWait;
  }

 private:
  void messageLoop();
  void hello(const Hello& message);
  // Renders (session_render.cpp): the request's checks on the session thread, then "tso.render".
  void render(const Render& request);
  void exportLoop(Render request, core::CancellationToken token);
  // A finished render's thread waits here, freeing nothing, until the work-thread slot is stopped.
  void holdUntilWorkStops();
  // Sends the render's result event; a failed send is dropped.
  void sendRenderResult(const RenderResultEvent& result);
  // The block gate: false once the render is over, else true when block `seq` may be sent.
  bool awaitAckWindow(std::int64_t seq, const std::optional<std::int64_t>& window);
  bool renderCancelled();
  // Live play (session_live_play.cpp): the play's start on the session thread and "tso.device.out".
  void startPlay(double fromBeat, const std::optional<PlayOptions>& options);
  void deviceLoop(std::uint64_t counterAtStart, std::int64_t revisionAtStart);
  void reportPlayFailure(const std::vector<std::string>& failures);
  void applyMutes();
  // The device output (session_device.cpp): the null device over the engine's blocks, its opening,
  // its events and the device list.
  void makeDevice();
  bool openDevice(std::string& error);
  // Stops the device output as the session's own switch: its stop and errors are not the device's.
  void stopDeviceOutput();
  void wakeDevice();
  void reportDeviceFailure(const std::string& text);
  void listDevices();
  void setOutputDevice(const std::string& name, const std::string& type);
  double deviceLatency() const;
  void idleLoop();
  void stopIdleThread();
  void syncDevice();
  // Preview playback (session_preview.cpp): the voice beside the device output, its one track and
  // "tso.preview", which follows the voice on the device. pausePreview, startPreviewVoice and
  // followPreview run with the preview mutex held.
  void makePreviewVoice();
  void startPreviewThread();
  void stopPreviewThread();
  bool previewKeepsDeviceAwake();
  bool checkPreview(const std::string& kind);
  void loadPreview(const PreviewLoad& request);
  void onPreviewLoaded(const engine::PreviewEvent& event);
  void playPreview(std::optional<double> at);
  void skipPreview(double progress);
  void unloadPreview();
  void pausePreview(const char* reason);
  void startPreviewVoice(std::optional<double> at);
  nlohmann::json previewState(const char* state, const char* reason);
  void previewLoop();
  void followPreview();
  void loadProject(LoadProject& message);
  void applyRecords(ApplyRecords& message);
  void trackStreamedAudio(const model::ChangeSet& changes, bool replaceAll);
  RecordMirror mirrorRecords(const model::ChangeSet& changes, bool replaceAll);
  void commitMirror(RecordMirror mirror, std::int64_t epoch, std::int64_t rev);
  void noteRevision(std::uint64_t storeRevision, std::int64_t rev);
  void prepareLiveEffects();
  void handleItem(Item& item);
  void handleMessage(Message& message);
  void dispatch(Message& message, const std::string& kind);
  void cancelJob(const std::string& id);
  void decode(const Decode& request);
  void waveform(const Waveform& request);
  void runDecodeJob(const std::string& id, const std::string& path, std::int32_t sampleRate,
                    const std::atomic<bool>& cancelled);
  void runWaveformJob(const Waveform& request, const std::atomic<bool>& cancelled);
  void memory(const Memory& request);
  void setSourceIndex(const SourceIndex& request);
  void plugin(const PluginRequest& request);
  void runPluginOp(const PluginRequest& request, std::int32_t channel, effects::FxrackHost* host);
  void onPluginLoaded(const PluginRequest& request, std::int32_t channel, const std::string& resultText);
  void profile(const Profile& request);
  void runProfileJob(const Profile& request);
  nlohmann::json sessionStatistics() const;
  void recordBreadcrumb(const Message& message);
  // Every outgoing event passes here just before it is sent, on the thread that sends it.
  void observeEvent(const nlohmann::json& event);
  void observeFailedRender(const nlohmann::json& event);
  void observeFinishedRender(const nlohmann::json& event);
  void observePluginHost(const nlohmann::json& event);
  void observeStemsFailure(const nlohmann::json& event);
  void observeHeard(const nlohmann::json& event);
  void reportLivePlay();
  void sendReport(const nlohmann::json& report);
  void reportProjectLoad(double seconds, std::size_t records);
  struct HelperRelay;
  std::vector<std::string> helperPreface();
  static std::string projectRecordsText(const ExportRecords& records);
  void helperLoop(Render request, core::CancellationToken token, std::vector<std::string> preface);
  void onHelperMessage(HelperRelay& relay, std::string text, std::vector<float> payload);
  // A videoProgress frame of the helper: its statistics for videoExportProgress and the log.
  void takeHelperVideoProgress(const nlohmann::json& frame);
  void finishRender(const std::string& id, const std::string& status, const std::optional<std::string>& error);
  static void removeHelperTemporary(const Render& request);
  void startStreaming();
  void shutDownStreaming();
  void streamingSession(const StreamingSession& request);
  void relayStreamingState(const streaming::SessionStatus& status);
  void relayStreamingTrack(const streaming::TrackUpdate& update);
  // The streamed sources of the play heard now, with their positions in seconds.
  std::vector<std::pair<std::string, double>> playingStreamClips() const;
  bool checkLane(std::int64_t lane, const std::string& kind);
  void wake();
  void requestPump();
  std::optional<std::string> runningRenderId();

  SessionOptions options_;
  SendCallback send_;
  std::unique_ptr<Events> events_;
  std::unique_ptr<SessionEngine> engine_;
  std::unique_ptr<engine::ServicePool> jobs_;
  std::shared_ptr<streaming::StreamingSources> streamingSources_;
  std::shared_ptr<streaming::PreviewSources> previewSources_;

  std::mutex queueMutex_;
  std::condition_variable queueCondition_;
  std::deque<Item> queue_;
  bool stopping_ = false;

  std::optional<std::string> renderId_;
  core::CancellationToken renderToken_;
  std::int64_t acknowledgedSeq_ = -1;
  std::condition_variable renderCondition_;
  // The session reports read where the running render runs; renders in this build run in process.
  std::atomic<bool> renderInHelper_{false};
  // Video renders (session_render.cpp): the running render's video export cancel, under the queue mutex;
  // a cancel of the render must also reach an export that waits for its video.
  std::function<void()> renderVideoCancel_;
  void cancelRenderVideo();

  std::shared_ptr<const Subscription> subscription_;

  std::thread workThread_;
  std::atomic<bool> stopWork_{false};
  std::atomic<bool> livePlay_{false};
  std::atomic<double> cueBeat_{0.0};

  bool hqStems_ = true;
  std::optional<bool> hqPlayback_;
  PlayOptions lastPlayOptions_;
  std::uint64_t muteMask_ = 0;
  std::int32_t soloChannel_ = -1;
  // Bit n: the engine was last told that channel n is silenced.
  std::uint64_t sentMask_ = 0;

  std::mutex taskMutex_;
  std::deque<std::function<void()>> tasks_;

  std::mutex wakeMutex_;
  std::condition_variable wakeCondition_;
  std::uint64_t wakeCounter_ = 0;
  std::atomic<std::uint64_t> playCounter_{0};

  bool helloReceived_ = false;
  std::string helloText_;
  bool projectLoaded_ = false;
  std::int64_t currentEpoch_ = 0;
  std::int64_t currentRevision_ = 0;
  std::set<std::string> streamedAudioKeys_;
  ExportRecords exportRecords_;
  std::map<std::uint64_t, std::int64_t> revisionsByStore_;
  std::optional<std::string> stemsConfigText_;
  std::atomic<bool> reportsEnabled_{false};
  reports::Reporter reporter_;
  std::chrono::nanoseconds helperSilence_ = std::chrono::seconds(120);
  std::chrono::nanoseconds helperCancelWait_ = std::chrono::seconds(1);
  profile::Profiler profiler_;

  mutable std::mutex settingsMutex_;
  std::string stemsDevice_ = "auto";
  // The last setOutputDevice's name and type.
  std::string configuredDeviceName_;
  std::string configuredDeviceType_;
  std::optional<std::uint32_t> effectsAbiSize_;
  // Plug-in loads whose completion has not come yet: while there are any, each turn of the main
  // thread has the live effects host deliver its events, which carry the completions.
  std::atomic<std::int32_t> pluginLoadsPending_{0};
  // The measurement of the current live play, for its performance report.
  struct LiveStats {
    std::chrono::steady_clock::time_point start;
    bool active = false;
    double firstPlayMs = -1.0;
    std::vector<double> seeks;
    std::uint64_t underruns = 0;
  };
  LiveStats liveStats_;

  // Preview playback: made before the device output, which pulls from the voice, and gone after it.
  std::unique_ptr<engine::PreviewVoice> previewVoice_;
  std::mutex previewMutex_;
  std::condition_variable previewCondition_;
  std::optional<PreviewTrack> previewTrack_;
  bool previewStop_ = false;
  std::thread previewThread_;

  std::unique_ptr<engine::DeviceOutput> deviceOutput_;
  std::mutex deviceMutex_;
  bool deviceOpen_ = false;
  std::string deviceName_;
  std::string deviceType_;
  std::atomic<bool> deviceFailed_{false};
  std::atomic<bool> switching_{false};
  std::atomic<bool> deviceStopped_{false};
  // "tso.device.idle": closes the device after idleStopSeconds without a play.
  std::thread idleThread_;
  mutable std::mutex idleMutex_;
  std::condition_variable idleCondition_;
  bool idleStop_ = false;
  bool idleStopped_ = false;
  std::chrono::steady_clock::time_point lastActivity_ = std::chrono::steady_clock::now();

  std::thread sessionThread_;

  friend class Events;
};

}  // namespace tessaro::audio_engine::host
