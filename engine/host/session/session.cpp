#include "engine/host/session/session.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "engine/core/system/exception_text.h"
#include "engine/core/threads/thread_names.h"
#include "engine/effects/fxrack_host.h"
#include "engine/engine/device/device_output.h"
#include "engine/engine/preview/preview_voice.h"
#include "engine/host/adapter/engine_adapter.h"
#include "engine/host/session/session_events.h"
#include "engine/protocol/events/event_text.h"
#include "engine/protocol/events/outgoing_events.h"

namespace tessaro::audio_engine::host {
namespace {

engine::EngineOptions engineOptions(const SessionOptions& options, engine::EventSink* events) {
  engine::EngineOptions result;
  result.stemCache = options.stemCache;
  if (options.stems) result.stems = engine::StemsOptions{options.stems->helper, options.stems->models};
  result.chunkMaps = options.chunkMaps;
  result.chunkMapsMaxBytes = options.chunkMapsMaxBytes;
  if (options.effects) {
    result.effects = exporter::EffectsOptions{options.effects->library, options.effects->assets,
                                              options.effects->messagePump, options.effects->logFile};
  }
  result.threads = options.threads;
  result.messageThread =
      options.messageThread == kCallerThread ? engine::kMessageThreadCaller : engine::kMessageThreadRender;
  result.events = events;
  return result;
}

}  // namespace

Session::Session(SessionOptions options, SendCallback send)
    : Session(std::move(options), std::move(send),
              [](engine::EngineOptions engineOptions) -> std::unique_ptr<SessionEngine> {
                return std::make_unique<EngineAdapter>(std::move(engineOptions));
              }) {}

Session::Session(SessionOptions options, SendCallback send, const EngineFactory& makeEngine)
    : options_(std::move(options)), send_(std::move(send)), events_(std::make_unique<Events>(*this)) {
  reportsEnabled_.store(options_.reports);
  if (options_.device && !options_.device->null &&
      (options_.messageThread != kCallerThread || !options_.effects)) {
    throw std::invalid_argument("the audio device needs the caller message thread and the effects library");
  }
  engine_ = makeEngine(engineOptions(options_, events_.get()));
  jobs_ = std::make_unique<engine::ServicePool>(static_cast<std::size_t>(std::max(options_.serviceThreads, 1)));
  startStreaming();
  try {
    if (options_.device) makeDevice();
    sessionThread_ = std::thread([this] {
      core::setThreadName("tso.session");
      messageLoop();
    });
  } catch (...) {
    // Threads already started end before their members go.
    stopPreviewThread();
    stopIdleThread();
    // The process-wide providers must not point at the sources of a session that never ran.
    jobs_.reset();
    shutDownStreaming();
    throw;
  }
}

Session::~Session() {
  stop({});
  // A stop from the session thread itself leaves its own thread to the destructor's stop.
  if (sessionThread_.joinable()) sessionThread_.join();
}

void Session::stop(const std::function<void()>& pump) {
  {
    std::lock_guard lock(queueMutex_);
    if (stopping_ && !sessionThread_.joinable()) return;
    stopping_ = true;
    if (renderId_) renderToken_.cancel();
    if (renderVideoCancel_) renderVideoCancel_();
    // The loop takes nothing more from the queue: a render still queued never starts, and the
    // stop below must not wait for it.
    const bool renderQueued = std::any_of(queue_.begin(), queue_.end(), [this](const Item& item) {
      const auto* message = std::get_if<Message>(&item);
      const auto* render = message != nullptr ? std::get_if<Render>(message) : nullptr;
      return render != nullptr && renderId_ == render->id;
    });
    if (renderQueued) renderId_.reset();
  }
  queueCondition_.notify_all();
  renderCondition_.notify_all();
  // Items still queued are dropped by the loop; a stop on the session thread leaves the join to
  // a later stop (the destructor's).
  if (sessionThread_.joinable() && std::this_thread::get_id() != sessionThread_.get_id()) sessionThread_.join();
  if (pump) {
    while (workThread_.joinable() && runningRenderId()) {
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  stopPlay();
  stopPreviewThread();
  // The idle thread must not reopen a device that is being shut down.
  stopIdleThread();
  // Jobs still queued run with their cancel flag set; their events are dropped (stopping).
  jobs_.reset();
  shutDownStreaming();
  if (!engine_) return;
  // The device stops pulling before the engine winds its play down: the stop it reports is the
  // session's own, not a device that went away.
  if (deviceOutput_) stopDeviceOutput();
  engine_->stop();
  if (pump) {
    const auto start = std::chrono::steady_clock::now();
    while (true) {
      const auto state = engine_->playState();
      if (state != 1 && state != 2) break;
      if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(5)) break;
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  {
    std::lock_guard lock(taskMutex_);
    tasks_.clear();
  }
  // The device output pulls from the engine and the preview voice: it goes first.
  deviceOutput_.reset();
  previewVoice_.reset();
  engine_.reset();
}

void Session::stopPlay() {
  const bool wasLive = livePlay_.load();
  stopWork_.store(true);
  cancelRenderVideo();
  {
    std::lock_guard lock(wakeMutex_);
  }
  wakeCondition_.notify_all();
  renderCondition_.notify_all();
  if (workThread_.joinable()) workThread_.join();
  // Awaiting an odd word is awaiting a preview, which this stop leaves alone.
  if (deviceOutput_ && deviceOutput_->awaited() % 2 == 0) deviceOutput_->clearAwaited();
  if (wasLive && engine_) engine_->stop();
  livePlay_.store(false);
}

void Session::pumpMainThread() {
  if (engine_ && pluginLoadsPending_.load() > 0) {
    engine_->withLiveEffects([](effects::FxrackHost* host) {
      if (host != nullptr) host->pumpEvents();
    });
  }
  if (engine_) engine_->pump();
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(taskMutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
}

void Session::runOnMainThread(std::function<void()> task) {
  // Only the effects library's device in 'caller' mode needs the application's thread.
  if (!deviceOutput_ || !deviceOutput_->hasLibraryDevice() || options_.messageThread != kCallerThread) {
    task();
    return;
  }
  {
    std::lock_guard lock(taskMutex_);
    tasks_.push_back(std::move(task));
  }
  requestPump();
}

bool Session::playActive() const {
  if (!engine_) return false;
  const auto state = engine_->playState();
  return state == 1 || state == 2;
}

bool Session::deviceRunning() const {
  std::lock_guard lock(idleMutex_);
  return deviceOutput_ != nullptr && !idleStopped_;
}
bool Session::hasDeviceOutput() const { return deviceOutput_ != nullptr; }

void Session::wake() {
  {
    std::lock_guard lock(wakeMutex_);
    ++wakeCounter_;
  }
  wakeCondition_.notify_all();
}

void Session::requestPump() {
  if (options_.requestPump) options_.requestPump();
}

bool Session::waitForWake(const std::function<bool()>& predicate) {
  std::unique_lock lock(wakeMutex_);
  const auto seen = wakeCounter_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  while (wakeCounter_ == seen && !predicate()) {
    if (wakeCondition_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  return !predicate();
}

void Session::sendEvent(const nlohmann::json& event, std::vector<float> payload) {
  observeEvent(event);
  send_(eventText(event), std::move(payload));
}

void Session::sendError(const std::string& code, const std::string& message, std::optional<std::string> request,
                        std::optional<std::string> id) {
  sendEvent(errorMessage({code, message, std::move(request), std::move(id)}), {});
}

void Session::emit(nlohmann::json event) {
  {
    std::lock_guard lock(queueMutex_);
    if (stopping_) return;
    queue_.emplace_back(std::move(event));
  }
  queueCondition_.notify_all();
}

void Session::sendUnlessStopping(const nlohmann::json& event, std::vector<float> payload) {
  {
    std::lock_guard lock(queueMutex_);
    if (stopping_) return;
  }
  sendEvent(event, std::move(payload));
}

void Session::reportInternal(const std::string& context, const std::string& text) {
  {
    std::lock_guard lock(queueMutex_);
    if (stopping_) return;
    queue_.emplace_back(ErrorReply{"internal", text, context, {}});
  }
  queueCondition_.notify_all();
}

void Session::releaseRender(const std::string& id) {
  std::lock_guard lock(queueMutex_);
  if (renderId_ == id) {
    renderId_.reset();
    renderToken_ = core::CancellationToken();
  }
}

std::shared_ptr<const Session::Subscription> Session::subscription() {
  std::lock_guard lock(queueMutex_);
  return subscription_;
}

std::optional<std::string> Session::runningRenderId() {
  std::lock_guard lock(queueMutex_);
  return renderId_;
}

}  // namespace tessaro::audio_engine::host
