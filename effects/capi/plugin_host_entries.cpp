// The plug-in host entries of the C table: starting the engine's host, its events as JSON texts
// delivered on the message thread, restarts, the status record and workgroup changes.
#include <cstring>

#include <juce_events/juce_events.h>

#include "effects/capi/full_c_abi.h"
#include "effects/capi/tso_ie_full_engine.h"

namespace tessaro::capi {

// Serves the plug-in host part of the C table over one engine handle. Starting the host hooks up a
// listener that turns each event into JSON text and posts it to the message thread, where the
// engine's event sink supplies the callback and context current at that moment. The callback can
// therefore be set before or after the start. Restart and status look up the engine's present host
// and accept that there is none.
juce::String pluginHostEventText(const tessaro::PluginHostEvent& event) {
  auto object = std::make_unique<juce::DynamicObject>();
  object->setProperty("type", tessaro::pluginHostEventTypeName(event.type));
  object->setProperty("pluginName", event.pluginName);
  object->setProperty("allPlugins", event.allPlugins);
  object->setProperty("crashCount", event.crashCount);
  object->setProperty("reason", event.reason);
  // The lane arrives as text and leaves as a number; without one the key is absent, which differs
  // from lane 0.
  if (event.laneIndex.isNotEmpty()) object->setProperty("laneIndex", event.laneIndex.getIntValue());
  if (event.pluginId.isNotEmpty()) object->setProperty("pluginId", event.pluginId);
  if (event.type == tessaro::PluginHostEvent::Recovered) object->setProperty("durationMs", event.durationMs);
  return juce::JSON::toString(juce::var(object.release()), true);
}

std::int32_t startPluginHost(TsoIeFullEngine* engine, const char* path, TsoIeFullTextCallback callback,
                             void* context) {
  return guarded("startPluginHost", [&]() -> std::int32_t {
    juce::String error;
    // With a host already there the path is ignored, error stays empty and the answer is 1.
    if (!engine->engine.getPluginHost()) {
      const std::optional<juce::File> program = tessaro::resolvePluginHostPath(textIn(path), error);
      if (program) {
        // Set before the start, so that events raised while the host comes up find a listener.
        engine->engine.setPluginHostEventCallback(
            [sink = engine->hostEventSink](const tessaro::PluginHostEvent& event) {
              const juce::String text = pluginHostEventText(event);
              // The message gets its own copy of the text because event is only a reference, and
              // the sink is read when the message runs.
              juce::MessageManager::callAsync([sink, text] {
                const TsoIeFullTextCallback deliver = sink->callback.load();
                if (deliver != nullptr) deliver(sink->context.load(), text.toRawUTF8());
              });
            });
        FxrackEngine::PluginHostSettings settings;
        settings.helperPath = program->getFullPathName();
        error = engine->engine.startPluginHost(settings);
      }
    }
    if (callback != nullptr) callback(context, error.toRawUTF8());
    return error.isEmpty() ? 1 : 0;
  });
}

// A null callback also silences events already queued, since each delivery checks it again.
void supplyPluginHostEventCallback(TsoIeFullEngine* engine, TsoIeFullTextCallback callback, void* context) {
  engine->hostEventSink->context = context;
  engine->hostEventSink->callback = callback;
}

std::int32_t restartPluginHost(TsoIeFullEngine* engine) {
  return guarded("restartPluginHost", [&]() -> std::int32_t {
    const std::shared_ptr<tessaro::PluginHost> host = engine->engine.getPluginHost();
    if (!host) return 0;
    host->requestRestart();
    return 1;
  });
}

void getPluginHostStatus(TsoIeFullEngine* engine, void* buffer, std::int32_t size) {
  guarded("getPluginHostStatus", [&] {
    if (buffer == nullptr) return;
    TsoIeFullPluginHostStatus record;
    // Clears the padding too, as the record goes out as raw bytes, and supplies the reason's
    // terminator. Without a host the caller gets all zeros.
    std::memset(&record, 0, sizeof record);
    if (const std::shared_ptr<tessaro::PluginHost> host = engine->engine.getPluginHost()) {
      record.state = host->getState();
      record.epoch = host->getEpoch();
      record.pid = host->getPid();
      record.crashes = host->getCrashCount();
      record.workgroupRequestsServed = host->getWorkgroupRequestsServed();
      record.workgroupJoins = host->getWorkgroupJoins();
      record.offlineDryBlocks = host->getOfflineDryBlocks();
      const tessaro::PluginHost::LiveCounters live = host->getLiveCounters();
      record.liveLateBlocks = live.lateBlocks;
      record.liveHelperDryBlocks = live.helperDryBlocks;
      record.liveNoFreeCellBlocks = live.noFreeCellBlocks;
      record.longestCatchUpWaitMs = host->getLongestCatchUpWaitMs();
      const tessaro::PluginHost::LastRestart last = host->getLastRestart();
      record.lastRestartUnixMs = last.unixMs;
      record.lastRestartKind = last.kind;
      // Cut at a character boundary, leaving room for the terminator.
      const char* reason = last.reason.toRawUTF8();
      std::size_t length = std::min<std::size_t>(std::strlen(reason), sizeof record.lastRestartReason - 1);
      while (length > 0 && (static_cast<unsigned char>(reason[length]) & 0xC0) == 0x80) --length;
      std::memcpy(record.lastRestartReason, reason, length);
    }
    // A smaller buffer gets the leading bytes: size 24 ends just before offlineDryBlocks. Above
    // 336, the rest of the buffer stays untouched.
    if (size > 0) std::memcpy(buffer, &record, std::min<std::size_t>(std::size_t(size), sizeof record));
  });
}

void setPluginHostWorkgroup(TsoIeFullEngine* engine, void*) {
  guarded("setPluginHostWorkgroup", [&] { engine->engine.setPluginHostWorkgroup(); });
}

// Callers receive these bytes by position, so a moved or resized field has to stop the build.
static_assert(sizeof(TsoIeFullPluginHostStatus) == 336 && offsetof(TsoIeFullPluginHostStatus, offlineDryBlocks) == 24 &&
                  offsetof(TsoIeFullPluginHostStatus, lastRestartKind) == 72 &&
                  offsetof(TsoIeFullPluginHostStatus, lastRestartReason) == 76,
              "the host status record is 336 bytes");

}  // namespace tessaro::capi
