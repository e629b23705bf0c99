#include "effects/capi/tso_ie_full_engine.h"

#include <memory>

#include "effects/capi/full_c_abi.h"

TsoIeFullEngine::TsoIeFullEngine() {
  // Room for the usual holds, so that entering a lane does not allocate.
  laneHolds.reserve(64);
  engine.setParameterChangedCallback([this](std::size_t lane, const juce::Uuid& pluginId, const Parameter& parameter) {
    if (parameterChangedCallback == nullptr) return;
    const std::string id = pluginId.toDashedString().toStdString();
    const std::string name = parameter.name.toStdString();
    const std::string parameterId = parameter.id.toStdString();
    parameterChangedCallback(parameterChangedContext, std::int32_t(lane), id.c_str(), name.c_str(),
                             parameterId.c_str(), parameter.getValue());
  });
}

TsoIeFullEngine::~TsoIeFullEngine() {
  // Events and load completions still on their way are dropped.
  hostEventSink->callback = nullptr;
  alive->store(false);
  if (queueThread.joinable()) {
    {
      const std::lock_guard lock(queueMutex);
      stopQueue = true;
    }
    queueWork.notify_all();
    queueThread.join();
  }
  batchQueue.clear();
  // A posted job that has not begun is dropped, a running one finishes; the pool goes before the
  // engine whose lanes its jobs process.
  batchSlot.thread.reset();
  jobSlot.thread.reset();
  lanePool.reset();
}

namespace tessaro::capi {

juce::MemoryBlock bytesIn(const void* data, std::int32_t size) {
  if (data == nullptr || size <= 0) return {};
  return juce::MemoryBlock(data, std::size_t(size));
}

void writeId(const juce::Uuid& id, char* out) {
  const juce::String text = id.toDashedString();
  std::memcpy(out, text.toRawUTF8(), 36);
  out[36] = 0;
}

namespace {

std::size_t laneOf(std::int32_t lane) { return std::size_t(std::int64_t(lane)); }

}  // namespace

TsoIeFullEngine* createEngine() {
  return guarded("createEngine", [] { return new TsoIeFullEngine(); });
}

void destroyEngine(TsoIeFullEngine* engine) { delete engine; }

void supplyParameterChangedCallback(TsoIeFullEngine* engine, TsoIeFullParameterChangedCallback callback,
                                    void* context) {
  engine->parameterChangedCallback = callback;
  engine->parameterChangedContext = context;
}

void reset(TsoIeFullEngine* engine) {
  guarded("reset", [engine] { engine->engine.reset(); });
}

void resetProcessing(TsoIeFullEngine* engine, std::int32_t lane) {
  guarded("resetProcessing", [engine, lane] { engine->engine.resetProcessing(laneOf(lane)); });
}

std::int32_t setOfflineRender(TsoIeFullEngine* engine, std::int32_t flag) {
  engine->engine.setOfflineRender(flag != 0);
  return engine->engine.isOfflineRender() ? 1 : 0;
}

std::int32_t loadMultiEffect(TsoIeFullEngine* engine, std::int32_t lane, const void* data, std::int32_t size,
                             const char* id, char* idOut) {
  return guarded("loadMultiEffect", [&]() -> std::int32_t {
    std::optional<juce::Uuid> requested;
    if (id != nullptr && id[0] != 0) requested = juce::Uuid(textIn(id));
    const std::optional<juce::Uuid> loaded = engine->engine.loadMultiEffect(laneOf(lane), bytesIn(data, size), requested);
    if (!loaded) return 0;
    if (idOut != nullptr) writeId(*loaded, idOut);
    return 1;
  });
}

std::int32_t removeMultiEffect(TsoIeFullEngine* engine, std::int32_t lane, const char* id) {
  return guarded("removeMultiEffect", [&]() -> std::int32_t {
    return engine->engine.removeMultiEffect(laneOf(lane), juce::Uuid(textIn(id))) ? 1 : 0;
  });
}

std::optional<int> readMacroIndex(const char* text) {
  if (text == nullptr) return std::nullopt;
  const char* at = text;
  while (*at == ' ' || (*at >= '\t' && *at <= '\r')) ++at;
  if (*at < '0' || *at > '9') return std::nullopt;
  int value = 0;
  for (; *at >= '0' && *at <= '9'; ++at) {
    value = value * 10 + (*at - '0');
    if (value > 8) return std::nullopt;
  }
  if (*at != 0) return std::nullopt;
  return value;
}

std::int32_t setMultiEffectParameters(TsoIeFullEngine* engine, std::int32_t lane, const char* id,
                                      const char* const* indices, const double* values, std::int32_t count) {
  return guarded("setMultiEffectParameters", [&]() -> std::int32_t {
    MultiEffects::Parameters parameters{};
    for (std::int32_t i = 0; i < count; ++i) {
      const std::optional<int> index = readMacroIndex(indices[i]);
      if (!index) {
        if (Logger::IsEnabled(LogLevel::Error))
          TSO_LOG(LogLevel::Error, "Parameter index out of range: " + textIn(indices[i]));
        continue;
      }
      parameters[std::size_t(*index)] = float(values[i]);
    }
    return engine->engine.setMultiEffectParameters(laneOf(lane), juce::Uuid(textIn(id)), parameters) ? 1 : 0;
  });
}

std::int32_t getMultiEffectInstances(TsoIeFullEngine* engine, std::int32_t lane, char* idsOut, std::int32_t capacity) {
  return guarded("getMultiEffectInstances", [&]() -> std::int32_t {
    const std::vector<juce::Uuid> ids = engine->engine.getMultiEffectInstances(laneOf(lane));
    if (idsOut != nullptr) {
      const std::size_t n = std::min(ids.size(), std::size_t(std::max(capacity, 0)));
      for (std::size_t k = 0; k < n; ++k) writeId(ids[k], idsOut + TSO_IE_FULL_ID_BYTES * k);
    }
    return std::int32_t(ids.size());
  });
}

std::int32_t setMultiEffectSkipBypassed(TsoIeFullEngine* engine, std::int32_t lane, const char* id, std::int32_t flag) {
  return guarded("setMultiEffectSkipBypassed", [&]() -> std::int32_t {
    return engine->engine.setMultiEffectSkipBypassed(laneOf(lane), juce::Uuid(textIn(id)), flag != 0) ? 1 : 0;
  });
}

std::int32_t setMultiEffectPreset(TsoIeFullEngine* engine, std::int32_t lane, const char* id, const void* data,
                                  std::int32_t size) {
  return guarded("setMultiEffectPreset", [&]() -> std::int32_t {
    return engine->engine.setMultiEffectPreset(laneOf(lane), juce::Uuid(textIn(id)), bytesIn(data, size)) ? 1 : 0;
  });
}

}  // namespace tessaro::capi
