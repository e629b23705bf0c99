// The handshake: the protocol range check, the ready event and the capability list.
#include <algorithm>

#include "engine/host/session.h"
#include "engine/protocol/message_writer.h"
#include "engine/protocol/outgoing_events.h"

namespace tessaro::audio_engine::host {

// Marks the handshake as done only after the range check passes, so a mismatched hello leaves
// helloReceived_ unset and the application can try again with another range. After a successful
// one, a further hello gets an error and changes nothing.
void Session::hello(const Hello& message) {
  if (helloReceived_) {
    sendError("handshake", "hello came twice", "hello");
    return;
  }
  // Intersects the application's range with the engine's single version. If that version were 3, a
  // range of 1-5 gives low 3 and high 3, while 4-6 gives low 4 and high 3, which is the mismatch
  // below.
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
  helloReceived_ = true;
  helloText_ = messageToJson(Message(message)).dump();
  // Past the check, high equals kProtocolVersion, the one value both ranges share.
  sendEvent(readyMessage({static_cast<std::int32_t>(high), {kProtocolVersion, kProtocolVersion}, kEngineVersion,
                          kBuildRevision, capabilities()}),
            {});
}

// Depends on options_ alone, so the list reflects what was configured, not whether a helper or
// library has started.
std::vector<std::string> Session::capabilities() const {
  std::vector<std::string> names = {"records",          "render.export",       "render.range",
                                    "render.scope",     "render.scopeTiming",  "render.cancel",
                                    "render.ack",       "render.fastEq",       "render.debugSettings",
                                    "render.output"};
  names.push_back(options_.device ? "transport.device" : "transport.headless");
  // The source index, decode, waveform, memory, profile and report work is not in this engine yet.
  for (const char* name : {"transport.loop", "play.options", "telemetry", "telemetry.controls", "stems.fast",
                           "live.outputVolume", "live.mute", "live.solo", "live.skipAutomation", "live.stemSolos",
                           "live.automaticVolume", "live.override", "live.metronome", "live.previewMode"}) {
    names.emplace_back(name);
  }
  if (options_.device) names.emplace_back("preview");
  // Stems settings without a helper path add no separation names.
  if (options_.stems && !options_.stems->helper.empty()) {
    for (const char* name : {"stems.separate", "stems.prepare", "stems.prepareAll", "stems.separated"}) {
      names.emplace_back(name);
    }
  }
  if (options_.effects) {
    names.emplace_back("plugins");
    names.emplace_back("plugins.editors");
  }
  return names;
}

}  // namespace tessaro::audio_engine::host
