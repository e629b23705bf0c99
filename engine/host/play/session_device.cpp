// The session's device output: a null device that takes the engine's live blocks at the pace of real
// time without sound, its opening and reopening, its events and the device list.
#include <algorithm>
#include <span>
#include <stdexcept>

#include "engine/core/system/exception_text.h"
#include "engine/core/threads/thread_names.h"
#include "engine/engine/device/device_output.h"
#include "engine/engine/preview/preview_voice.h"
#include "engine/host/session/session.h"

namespace tessaro::audio_engine::host {
namespace {

// Frames per callback of the null device.
constexpr std::int32_t kNullDeviceFrames = 512;

const char* eventName(engine::DeviceEvent event) {
  switch (event) {
    case engine::DeviceEvent::started: return "started";
    case engine::DeviceEvent::stopped: return "stopped";
    case engine::DeviceEvent::error: return "error";
    case engine::DeviceEvent::devicesChanged: return "devicesChanged";
  }
  return "error";
}

nlohmann::json parsedOr(const std::string& text, nlohmann::json fallback) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  return parsed.is_discarded() ? fallback : parsed;
}

// Without the effects library's device (no device output, or the null device) the device list never
// changes: its answer is written once and sent as that text, which keeps a listDevices round trip
// free of building, writing and freeing the same event again.
const std::string& fixedDevicesAnswer() {
  static const std::string text =
      nlohmann::json{{"type", "devices"}, {"outputs", nlohmann::json::array()}, {"current", nullptr}}.dump();
  return text;
}

}  // namespace

void Session::makeDevice() {
  engine::DeviceOutput::Source mix{
      [this](std::span<engine::AudioBlock> blocks) { return engine_->pullBlocks(blocks); },
      [this] { return engine_->emptyPullExcused(); }};
  makePreviewVoice();
  engine::DeviceOutput::Source preview{
      [voice = previewVoice_.get()](std::span<engine::AudioBlock> blocks) { return voice->pull(blocks); },
      [voice = previewVoice_.get()] { return voice->startPending(); }};
  deviceName_ = options_.device->output;
  if (options_.device->null) {
    deviceOutput_ = std::make_unique<engine::DeviceOutput>(std::move(mix), std::move(preview), kNullDeviceFrames);
  } else {
    // Made here, on the application's thread, which is the effects library's message thread in
    // 'caller' mode; every later call of the device comes through the main-thread tasks.
    std::string error;
    const auto library = options_.effects->library.u8string();
    deviceOutput_ = engine::DeviceOutput::open(
        std::move(mix), std::move(preview), [](const std::function<void()>& work) { work(); },
        std::string(library.begin(), library.end()), error);
    if (!deviceOutput_) throw std::runtime_error(error);
  }
  deviceOutput_->setListener(
      [this](engine::DeviceEvent event, const std::string& text) { onDeviceEvent(event, text); });
  std::string error;
  if (!openDevice(error)) throw std::runtime_error(error);
  {
    std::lock_guard lock(deviceMutex_);
    deviceOpen_ = true;
  }
  startPreviewThread();
  if (options_.device->idleStopSeconds > 0) {
    idleThread_ = std::thread([this] {
      core::setThreadName("tso.device.idle");
      // Nothing may end the process from this thread: a failure is reported and the device stays open.
      try {
        idleLoop();
      } catch (...) {
        reportInternal("deviceIdle", core::exceptionText(std::current_exception()));
      }
    });
  }
}

void Session::stopIdleThread() {
  if (!idleThread_.joinable()) return;
  {
    std::lock_guard lock(idleMutex_);
    idleStop_ = true;
  }
  idleCondition_.notify_all();
  idleThread_.join();
}

bool Session::openDevice(std::string& error) {
  switching_.store(true);
  deviceStopped_.store(false);
  const bool opened = deviceOutput_->start(error, deviceName_, deviceType_);
  switching_.store(false);
  return opened;
}

void Session::stopDeviceOutput() {
  switching_.store(true);
  deviceStopped_.store(false);
  deviceOutput_->stop();
  switching_.store(false);
}

void Session::wakeDevice() {
  if (!deviceOutput_) return;
  {
    std::lock_guard lock(idleMutex_);
    lastActivity_ = std::chrono::steady_clock::now();
    if (!idleStopped_ && !deviceFailed_.load()) return;
    idleStopped_ = false;
  }
  idleCondition_.notify_all();
  runOnMainThread([this] { syncDevice(); });
}

void Session::syncDevice() {
  std::lock_guard lock(deviceMutex_);
  bool wanted = false;
  {
    std::lock_guard idleLock(idleMutex_);
    wanted = idleStopped_;
  }
  if (wanted && deviceOpen_) {
    deviceOutput_->stop();
    deviceOpen_ = false;
    return;
  }
  if (wanted || (deviceOpen_ && !deviceFailed_.load())) return;
  if (deviceOpen_) deviceOutput_->stop();
  std::string error;
  deviceOpen_ = openDevice(error);
  deviceFailed_.store(!deviceOpen_);
  if (!deviceOpen_) reportDeviceFailure(error);
}

void Session::idleLoop() {
  const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(options_.device->idleStopSeconds));
  while (true) {
    const auto state = engine_->playState();
    const bool busy = state == 1 || state == 2 || livePlay_.load() || previewKeepsDeviceAwake();
    std::unique_lock lock(idleMutex_);
    if (idleStop_) return;
    if (idleStopped_) {
      idleCondition_.wait(lock, [this] { return idleStop_ || !idleStopped_; });
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (busy) lastActivity_ = now;
    if (now - lastActivity_ < limit) {
      idleCondition_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(lastActivity_ + limit - now,
                                                                                    std::chrono::seconds(1)));
      continue;
    }
    idleStopped_ = true;
    lock.unlock();
    runOnMainThread([this] { syncDevice(); });
  }
}

void Session::onDeviceEvent(engine::DeviceEvent event, const std::string& text) {
  nlohmann::json message = {{"type", "deviceEvent"}, {"event", eventName(event)}};
  switch (event) {
    case engine::DeviceEvent::started: {
      deviceFailed_.store(false);
      deviceStopped_.store(false);
      const auto info = deviceOutput_->info();
      message["sampleRate"] = info.sampleRate;
      message["bufferSize"] = info.bufferSize;
      message["outputLatency"] = info.outputLatency;
      break;
    }
    case engine::DeviceEvent::stopped:
      if (!switching_.load()) deviceStopped_.store(true);
      break;
    case engine::DeviceEvent::error:
      deviceFailed_.store(true);
      message["message"] = text;
      // Errors the session causes itself (switching, a device it stopped) or that the library gave up
      // on are no fault to report: they only leave a trace for the next report.
      if (!switching_.load() && !deviceStopped_.load() && text.find("not restarting again") == std::string::npos) {
        queueDeviceError(text);
      } else if (reportsEnabled_.load()) {
        reporter_.breadcrumb("device", text, nlohmann::json::object());
      }
      break;
    case engine::DeviceEvent::devicesChanged:
      break;
  }
  emit(std::move(message));
}

void Session::reportDeviceFailure(const std::string& text) {
  queueDeviceError(text);
  emit({{"type", "deviceEvent"}, {"event", "error"}, {"message", text}});
}

void Session::listDevices() {
  // The null device and no device answer at once, in message order.
  if (!deviceOutput_ || !deviceOutput_->hasLibraryDevice()) {
    send_(fixedDevicesAnswer(), {});
    return;
  }
  // The library's device answers from the application's thread, behind the replies already queued.
  runOnMainThread([this] {
    auto outputs = parsedOr(deviceOutput_->deviceList(), nlohmann::json::array());
    if (!outputs.is_array()) outputs = nlohmann::json::array();
    emit(nlohmann::json{{"type", "devices"},
                        {"outputs", std::move(outputs)},
                        {"current", parsedOr(deviceOutput_->deviceName(), nullptr)}});
  });
}

void Session::setOutputDevice(const std::string& name, const std::string& type) {
  if (previewVoice_) {
    std::lock_guard lock(previewMutex_);
    pausePreview("device");
  }
  {
    std::lock_guard lock(idleMutex_);
    idleStopped_ = false;
    lastActivity_ = std::chrono::steady_clock::now();
  }
  idleCondition_.notify_all();
  runOnMainThread([this, name, type] {
    std::lock_guard lock(deviceMutex_);
    deviceName_ = name;
    deviceType_ = type;
    stopDeviceOutput();
    std::string error;
    deviceOpen_ = openDevice(error);
    deviceFailed_.store(!deviceOpen_);
    if (!deviceOpen_) reportDeviceFailure(error);
  });
}

double Session::deviceLatency() const {
  if (!deviceOutput_) return 0.0;
  return deviceOutput_->publishedInfo().outputLatency;
}

}  // namespace tessaro::audio_engine::host
