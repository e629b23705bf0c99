#include "effects/capi/tso_ie_full_engine.h"

#include <memory>

#include "effects/capi/full_c_abi.h"
#include "effects/foundation/text/canonical_utf8.h"

TsoIeFullEngine::TsoIeFullEngine() {
  // Room for the usual holds, so that entering a lane does not allocate, for a batch of every lane and
  // for the changes of a lane's block.
  laneHolds.reserve(64);
  batchJobs.reserve(kBatchRoom);
  parameterChanges.reserve(kChangeRoom);
  jobSlot.jobs.reserve(1);
  batchSlot.jobs.reserve(kBatchRoom);
  batchQueue.reserve(kMaxQueuedBatches);
  spareBatches.reserve(kMaxQueuedBatches);
  // Made with the engine, as the slots' threads are: the first parallel batch, queued batch or
  // asynchronous job comes from a render thread, which must not start a thread.
  getLanePool();
  engine.setParameterChangedCallback([this](std::size_t lane, const juce::Uuid& pluginId, const Parameter& parameter) {
    if (parameterChangedCallback == nullptr) return;
    const std::string id = pluginId.toDashedString().toStdString();
    const std::string name = parameter.name.toStdString();
    const std::string parameterId = parameter.id.toStdString();
    parameterChangedCallback(parameterChangedContext, std::int32_t(lane), id.c_str(), name.c_str(),
                             parameterId.c_str(), parameter.getValue());
  });
  // Last: a constructor that throws after it would leave the thread running.
  queueThread = std::thread([this] { queueLoop(); });
}

TsoIeFullEngine::~TsoIeFullEngine() {
  // Events and load completions still on their way are dropped.
  hostEventSink->callback = nullptr;
  alive->store(false);
  // The JavaScript surface may have stopped it already.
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

juce::Uuid idIn(const char* text) {
  juce::uint8 bytes[16] = {};
  if (text == nullptr) return juce::Uuid(bytes);
  if (!isCanonicalUtf8(text)) throw OutsideTextError("A text handed to the effects table");
  // As juce::MemoryBlock::loadFromHexString reads it: a letter counts as its place after 'a' plus 10.
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - ('a' - 10);
    if (c >= 'A' && c <= 'Z') return c - ('A' - 10);
    return -1;
  };
  std::size_t filled = 0;
  int pending = 0;
  int digits = 0;
  for (const char* at = text; *at != 0 && filled < sizeof bytes; ++at) {
    const int value = digit(*at);
    if (value < 0) continue;
    pending = (pending << 4) | value;
    if (++digits == 2) {
      bytes[filled++] = static_cast<juce::uint8>(pending);
      pending = 0;
      digits = 0;
    }
  }
  return juce::Uuid(bytes);
}

void writeId(const juce::Uuid& id, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const juce::uint8* bytes = id.getRawData();
  char* at = out;
  for (std::size_t i = 0; i < 16; ++i) {
    // The dashed form groups the bytes 4-2-2-2-6.
    if (i == 4 || i == 6 || i == 8 || i == 10) *at++ = '-';
    *at++ = kHex[bytes[i] >> 4];
    *at++ = kHex[bytes[i] & 15];
  }
  *at = 0;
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
    if (id != nullptr && id[0] != 0) requested = idIn(id);
    const std::optional<juce::Uuid> loaded = engine->engine.loadMultiEffect(laneOf(lane), bytesIn(data, size), requested);
    if (!loaded) return 0;
    if (idOut != nullptr) writeId(*loaded, idOut);
    return 1;
  });
}

std::int32_t removeMultiEffect(TsoIeFullEngine* engine, std::int32_t lane, const char* id) {
  return guarded("removeMultiEffect", [&]() -> std::int32_t {
    return engine->engine.removeMultiEffect(laneOf(lane), idIn(id)) ? 1 : 0;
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
    return engine->engine.setMultiEffectParameters(laneOf(lane), idIn(id), parameters) ? 1 : 0;
  });
}

std::int32_t getMultiEffectInstances(TsoIeFullEngine* engine, std::int32_t lane, char* idsOut, std::int32_t capacity) {
  return guarded("getMultiEffectInstances", [&]() -> std::int32_t {
    // Listed in place: the render thread asks on every block.
    const std::size_t room = idsOut != nullptr ? std::size_t(std::max(capacity, 0)) : 0;
    std::size_t k = 0;
    return std::int32_t(engine->engine.visitMultiEffectInstances(laneOf(lane), [&](const juce::Uuid& id) {
      if (k < room) writeId(id, idsOut + TSO_IE_FULL_ID_BYTES * k);
      ++k;
    }));
  });
}

std::int32_t setMultiEffectSkipBypassed(TsoIeFullEngine* engine, std::int32_t lane, const char* id, std::int32_t flag) {
  return guarded("setMultiEffectSkipBypassed", [&]() -> std::int32_t {
    return engine->engine.setMultiEffectSkipBypassed(laneOf(lane), idIn(id), flag != 0) ? 1 : 0;
  });
}

std::int32_t setMultiEffectPreset(TsoIeFullEngine* engine, std::int32_t lane, const char* id, const void* data,
                                  std::int32_t size) {
  return guarded("setMultiEffectPreset", [&]() -> std::int32_t {
    return engine->engine.setMultiEffectPreset(laneOf(lane), idIn(id), bytesIn(data, size)) ? 1 : 0;
  });
}

}  // namespace tessaro::capi
