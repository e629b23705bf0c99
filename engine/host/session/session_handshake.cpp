// The handshake: the protocol range check, the ready event and the capability list.
#include <algorithm>
#include <cctype>

#include "engine/core/reports/path_scrubbing.h"
#include "engine/effects/fxrack_library.h"
#include "engine/engine/device/device_output.h"
#include "engine/engine/engine.h"
#include "engine/host/session/session.h"
#include "engine/protocol/events/message_writer.h"
#include "engine/protocol/events/outgoing_events.h"

namespace tessaro::audio_engine::host {
namespace {

// Wireless outputs add latency of their own; their reports are told apart by the device's name.
bool soundsLikeBluetooth(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char byte) { return static_cast<char>(std::tolower(byte)); });
  for (const char* word : {"bluetooth", "airpods", "buds"}) {
    if (name.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Runs on the session thread. A refused protocol range leaves helloReceived_ false, so the
// application may try again with another hello; after an accepted one, a further hello is an
// error.
void Session::hello(const Hello& message) {
  if (helloReceived_) {
    sendError("handshake", "hello came twice", "hello");
    return;
  }
  // Intersects the application's range with the engine's, which is the single version 2. A range
  // of 1-3 gives low 2 and high 2 and is accepted; 3-4 gives low 3 and high 2, an empty range, and
  // is refused.
  const auto low = std::max<std::int64_t>(message.protocol.min, kProtocolVersion);
  const auto high = std::min<std::int64_t>(message.protocol.max, kProtocolVersion);
  if (high < low) {
    sendError("protocolMismatch",
              "the app speaks protocol " + std::to_string(message.protocol.min) + "-" +
                  std::to_string(message.protocol.max) + ", the engine " + std::to_string(kProtocolVersion) + "-" +
                  std::to_string(kProtocolVersion),
              "hello");
    return;
  }
  // Opens the gate in handleMessage, which refuses every other kind of message until this is set.
  helloReceived_ = true;
  helloText_ = messageToJson(Message(message)).dump();
  sendEvent(readyMessage({static_cast<std::int32_t>(high), {kProtocolVersion, kProtocolVersion}, kEngineVersion,
                          kBuildRevision, capabilities()}),
            {});
}

std::vector<std::string> Session::capabilities() const {
  std::vector<std::string> names = {"records",          "render.export",       "render.range",
                                    "render.scope",     "render.scopeTiming",  "render.cancel",
                                    "render.ack",       "render.fastEq",       "render.debugSettings",
                                    "render.output"};
  // Exactly one of the two transport names is listed, depending on whether the options ask for a
  // device.
  names.push_back(options_.device ? "transport.device" : "transport.headless");
  for (const char* name : {"transport.loop", "play.options", "telemetry", "telemetry.controls", "stems.fast",
                           "sourceIndex", "live.outputVolume", "live.mute", "live.solo", "live.skipAutomation",
                           "live.stemSolos", "live.automaticVolume", "live.override", "live.metronome",
                           "live.previewMode"}) {
    names.emplace_back(name);
  }
  for (const char* name : {"waveform", "decode", "memory.report", "profile", "report"}) names.emplace_back(name);
  if (options_.device) names.emplace_back("preview");
  if (options_.videoExportFactory) {
    names.emplace_back("render.video");
    names.emplace_back("render.video.setupFailure");
    // Each layer kind of the options becomes a name of its own, after the general render.video
    // ones.
    for (const std::string& kind : options_.videoLayerKinds) names.push_back("render.video." + kind);
  }
  // Stem options alone are not enough: without a helper the separation names are left out, while
  // stems.fast above is listed regardless.
  if (options_.stems && !options_.stems->helper.empty()) {
    for (const char* name : {"stems.separate", "stems.prepare", "stems.prepareAll", "stems.separated"}) {
      names.emplace_back(name);
    }
  }
  if (options_.effects) {
    names.emplace_back("plugins");
    names.emplace_back("plugins.editors");
  }
  if (streamingSources_) names.emplace_back("streaming.beatport");
  return names;
}

nlohmann::json Session::engineInfo() {
  nlohmann::json info = {{"engineVersion", kEngineVersion},
                         {"engineRevision", kBuildRevision},
                         {"platform", "linux"},
                         {"arch", "x64"},
                         {"isa", engine::Engine::isa()},
                         {"messageThread", options_.messageThread == kCallerThread ? "caller" : "render"},
                         {"exportHelper", !options_.exportHelper.empty()},
                         {"stemsSeparation", options_.stems.has_value()}};
  std::optional<std::uint32_t> size;
  std::string deviceName;
  std::string deviceType;
  {
    // The settings are copied out under the lock, so neither the library probe nor the device
    // query below runs while it is held.
    std::lock_guard lock(settingsMutex_);
    size = effectsAbiSize_;
    deviceName = configuredDeviceName_;
    deviceType = configuredDeviceType_;
  }
  if (options_.effects && !size) {
    // Opened without the lock: two threads may both ask once and store the same size.
    std::string error;
    // The UTF-8 path is copied byte by byte into a std::string, because u8string has a character
    // type of its own from C++20 on.
    const auto library = options_.effects->library.u8string();
    const auto probe = effects::probeAbiSize(std::string(library.begin(), library.end()), error);
    // A failed probe is stored as 0. The size then has a value, so the library is not probed again
    // on the next call, and the info shows effectsAbi 0.
    size = probe.loaded ? probe.size : 0;
    std::lock_guard lock(settingsMutex_);
    effectsAbiSize_ = size;
  }
  if (size) info["effectsAbi"] = *size;
  // Without a device output none of the device keys are written.
  if (deviceOutput_) {
    const engine::DeviceInfo status = deviceOutput_->publishedInfo();
    info["device"] = deviceOutput_->hasLibraryDevice() ? "library" : "null";
    // An empty type means none was configured and is written as "default".
    info["deviceType"] = deviceType.empty() ? "default" : deviceType;
    // The name may name the user ("Anna's AirPods"): only its hash is written.
    if (!deviceName.empty()) info["deviceName"] = reports::pathHash(deviceName);
    // Judged from the plain name, since the hash written above can no longer be searched for
    // words.
    info["deviceBluetooth"] = soundsLikeBluetooth(deviceName);
    info["deviceSampleRate"] = status.sampleRate;
    info["deviceBuffer"] = status.bufferSize;
  }
  return info;
}

}  // namespace tessaro::audio_engine::host
