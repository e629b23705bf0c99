// A stand-in effects library for the engine's loader tests: it loads the real libfxrack_c.so and
// exports a copy of its entry table with the version, length and entries that the test sets, so
// that older and broken libraries can be tried against real entries. Built three times: with both
// exports, without the size export, and without the table export.
// The copy refuses as many entries into a lane as the test asks, as a lane whose gate is closed
// does, and records the calls that apply plug-in operations, in order, before they go on to the real
// entries, so that the engine's tests can tell what reached the library. It can also refuse plug-in
// host starts with a reason the test gives (any bytes), report a parameter change as a plug-in's
// editor would, answer every plug-in's editor as shown, and tell what background bypass processing
// was last set to.
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "effects/capi/tso_ie_full_abi.h"
#include "testing/fxrack-shim/shim_call.h"

#define TSO_SHIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

TsoIeFullAbi shimTable{};
TsoIeFullAbi realTable{};
std::uint32_t shimLength = 0;
bool nullTable = false;

// Entries still to refuse, per lane 0 to 63.
std::array<std::atomic<std::int32_t>, 64> refusals{};

// The recorded calls: a writer takes an index, then fills its record. The test reads them only
// after the engine has acknowledged a command posted after the calls.
constexpr std::int32_t kRecordedCalls = 1024;
std::array<TsoShimCall, kRecordedCalls> calls{};
std::atomic<std::int32_t> callCount{0};

// The reason every plug-in host start is refused with, while there is one.
std::mutex startRefusalMutex;
std::optional<std::string> startRefusal;

// The engine's parameter listener as the engine supplied it.
std::atomic<TsoIeFullParameterChangedCallback> parameterCallback{nullptr};
std::atomic<void*> parameterContext{nullptr};

// What every plug-in's editor visibility is answered as: the real entry's answer while -1.
std::atomic<std::int32_t> editorVisibility{-1};

// The flag background bypass processing was last set to, -1 before the first.
std::atomic<std::int32_t> backgroundBypass{-1};

void record(std::int32_t entry, std::int32_t lane, float value) {
  const std::int32_t index = callCount.fetch_add(1);
  if (index < kRecordedCalls) calls[static_cast<std::size_t>(index)] = TsoShimCall{entry, lane, value};
}

template <class Fn>
Fn real(std::int32_t entry) {
  return reinterpret_cast<Fn>(realTable.entries[entry]);
}

std::int32_t enterLane(TsoIeFullEngine* engine, std::int32_t lane) {
  if (lane >= 0 && lane < 64) {
    std::atomic<std::int32_t>& left = refusals[static_cast<std::size_t>(lane)];
    std::int32_t count = left.load();
    while (count > 0) {
      if (left.compare_exchange_weak(count, count - 1)) return 0;
    }
  }
  return real<TsoIeFullEnterLaneFn>(TSO_IE_FULL_ENTER_LANE)(engine, lane);
}

void setParameters(TsoIeFullEngine* engine, std::int32_t lane, const TsoIeFullParameterChange* changes,
                   std::int32_t count) {
  if (count > 0) record(TSO_IE_FULL_SET_PARAMETERS, lane, changes[0].value);
  real<TsoIeFullSetParametersFn>(TSO_IE_FULL_SET_PARAMETERS)(engine, lane, changes, count);
}

std::int32_t enablePluginProcessing(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId,
                                    std::int32_t enabled) {
  record(TSO_IE_FULL_ENABLE_PLUGIN_PROCESSING, lane, static_cast<float>(enabled));
  return real<TsoIeFullEnablePluginProcessingFn>(TSO_IE_FULL_ENABLE_PLUGIN_PROCESSING)(engine, lane, pluginId,
                                                                                        enabled);
}

void setLoopcloudVolume(TsoIeFullEngine* engine, float gain) {
  record(TSO_IE_FULL_SET_LOOPCLOUD_VOLUME, -1, gain);
  real<TsoIeFullSetLoopcloudVolumeFn>(TSO_IE_FULL_SET_LOOPCLOUD_VOLUME)(engine, gain);
}

void setBackgroundBypassProcessing(std::int32_t flag) {
  backgroundBypass.store(flag);
  real<TsoIeFullSetBackgroundBypassProcessingFn>(TSO_IE_FULL_SET_BACKGROUND_BYPASS_PROCESSING)(flag);
}

std::int32_t startPluginHost(TsoIeFullEngine* engine, const char* path, TsoIeFullTextCallback callback,
                             void* context) {
  {
    std::lock_guard<std::mutex> lock(startRefusalMutex);
    if (startRefusal) {
      if (callback != nullptr) callback(context, startRefusal->c_str());
      return 0;
    }
  }
  return real<TsoIeFullStartPluginHostFn>(TSO_IE_FULL_START_PLUGIN_HOST)(engine, path, callback, context);
}

void supplyParameterChangedCallback(TsoIeFullEngine* engine, TsoIeFullParameterChangedCallback callback,
                                    void* context) {
  parameterCallback.store(callback);
  parameterContext.store(context);
  real<TsoIeFullSupplyParameterChangedCallbackFn>(TSO_IE_FULL_SUPPLY_PARAMETER_CHANGED_CALLBACK)(engine, callback,
                                                                                                 context);
}

std::int32_t getPluginGuiVisibility(TsoIeFullEngine* engine, std::int32_t lane, const char* pluginId) {
  const std::int32_t answer = editorVisibility.load();
  if (answer >= 0) return answer;
  return real<TsoIeFullGetPluginGuiVisibilityFn>(TSO_IE_FULL_GET_PLUGIN_GUI_VISIBILITY)(engine, lane, pluginId);
}

// Puts a watching entry in the copy where the real library has the entry.
template <class Fn>
void watch(std::int32_t entry, Fn fn) {
  if (shimTable.entries[entry] != nullptr) shimTable.entries[entry] = reinterpret_cast<TsoIeFullEntry>(fn);
}

}  // namespace

// Points the shim at the real library and sets what its exports answer; false when the real
// library does not load. Cleared entries are slot numbers.
TSO_SHIM_EXPORT bool tsoShimConfigure(const char* realLibrary, std::uint32_t version, std::uint32_t length,
                                      const std::int32_t* cleared, std::int32_t clearedCount, bool answerNull) {
  void* handle = ::dlopen(realLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  auto getAbi = reinterpret_cast<const TsoIeFullAbi* (*)()>(::dlsym(handle, "tsoIeGetFullAbi"));
  if (getAbi == nullptr) return false;
  shimTable = *getAbi();
  realTable = shimTable;
  watch(TSO_IE_FULL_ENTER_LANE, &enterLane);
  watch(TSO_IE_FULL_SET_PARAMETERS, &setParameters);
  watch(TSO_IE_FULL_ENABLE_PLUGIN_PROCESSING, &enablePluginProcessing);
  watch(TSO_IE_FULL_SET_LOOPCLOUD_VOLUME, &setLoopcloudVolume);
  watch(TSO_IE_FULL_START_PLUGIN_HOST, &startPluginHost);
  watch(TSO_IE_FULL_SUPPLY_PARAMETER_CHANGED_CALLBACK, &supplyParameterChangedCallback);
  watch(TSO_IE_FULL_GET_PLUGIN_GUI_VISIBILITY, &getPluginGuiVisibility);
  watch(TSO_IE_FULL_SET_BACKGROUND_BYPASS_PROCESSING, &setBackgroundBypassProcessing);
  for (std::atomic<std::int32_t>& left : refusals) left.store(0);
  callCount.store(0);
  {
    std::lock_guard<std::mutex> lock(startRefusalMutex);
    startRefusal.reset();
  }
  parameterCallback.store(nullptr);
  parameterContext.store(nullptr);
  editorVisibility.store(-1);
  backgroundBypass.store(-1);
  shimTable.version = version;
  for (std::int32_t index = 0; index < clearedCount; ++index) {
    if (cleared[index] >= 0 && cleared[index] < TSO_IE_FULL_ENTRY_COUNT) shimTable.entries[cleared[index]] = nullptr;
  }
  shimLength = length;
  nullTable = answerNull;
  return true;
}

// The next `count` entries into the lane (0 to 63) are refused.
TSO_SHIM_EXPORT void tsoShimRefuseEntries(std::int32_t lane, std::int32_t count) {
  if (lane >= 0 && lane < 64) refusals[static_cast<std::size_t>(lane)].store(count);
}

// Every plug-in host start from now on is refused with `reason`, its bytes as given; none again
// (starts go to the real entry) for a null reason.
TSO_SHIM_EXPORT void tsoShimRefusePluginHostStart(const char* reason) {
  std::lock_guard<std::mutex> lock(startRefusalMutex);
  startRefusal = reason != nullptr ? std::optional<std::string>(reason) : std::nullopt;
}

// Reports a parameter change to the engine's listener, as a plug-in's editor does; false when the
// engine supplied none.
TSO_SHIM_EXPORT bool tsoShimChangeParameter(std::int32_t lane, const char* pluginId, const char* parameterName,
                                            const char* parameterId, float value) {
  const TsoIeFullParameterChangedCallback callback = parameterCallback.load();
  if (callback == nullptr) return false;
  callback(parameterContext.load(), lane, pluginId, parameterName, parameterId, value);
  return true;
}

// Every plug-in's editor is answered as shown (1) or hidden (0); -1 asks the real entry again.
TSO_SHIM_EXPORT void tsoShimAnswerEditors(std::int32_t visibility) { editorVisibility.store(visibility); }

// The flag background bypass processing was last set to since the shim was configured: 1 or 0, -1
// when it was not set.
TSO_SHIM_EXPORT std::int32_t tsoShimBackgroundBypass() { return backgroundBypass.load(); }

// Copies up to `room` of the calls recorded since the shim was configured; returns how many were
// recorded.
TSO_SHIM_EXPORT std::int32_t tsoShimRecordedCalls(TsoShimCall* out, std::int32_t room) {
  const std::int32_t count = callCount.load();
  for (std::int32_t index = 0; index < count && index < room && index < kRecordedCalls; ++index) {
    out[index] = calls[static_cast<std::size_t>(index)];
  }
  return count;
}

#ifndef TSO_SHIM_WITHOUT_TABLE
TSO_SHIM_EXPORT const TsoIeFullAbi* tsoIeGetFullAbi() { return nullTable ? nullptr : &shimTable; }
#endif

#ifndef TSO_SHIM_WITHOUT_SIZE
TSO_SHIM_EXPORT std::uint32_t tsoIeGetFullAbiSize() { return shimLength; }
#endif
