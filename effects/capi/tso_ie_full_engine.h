#pragma once
// The object behind the C table's engine handle: one effects engine and the caller's
// parameter-changed callback.
#include "effects/capi/tso_ie_full_abi.h"
#include "effects/engine/fxrack_engine.h"

struct TsoIeFullEngine {
  TsoIeFullEngine();

  FxrackEngine engine;
  TsoIeFullParameterChangedCallback parameterChangedCallback = nullptr;
  void* parameterChangedContext = nullptr;
};

namespace tessaro::capi {

TsoIeFullEngine* createEngine();
void destroyEngine(TsoIeFullEngine* engine);
void supplyParameterChangedCallback(TsoIeFullEngine* engine, TsoIeFullParameterChangedCallback callback,
                                    void* context);
void reset(TsoIeFullEngine* engine);
void resetProcessing(TsoIeFullEngine* engine, std::int32_t lane);
void setOfflineRender(TsoIeFullEngine* engine, std::int32_t flag);

std::int32_t loadMultiEffect(TsoIeFullEngine* engine, std::int32_t lane, const void* data, std::int32_t size,
                             const char* id, char* idOut);
std::int32_t removeMultiEffect(TsoIeFullEngine* engine, std::int32_t lane, const char* id);
std::int32_t setMultiEffectParameters(TsoIeFullEngine* engine, std::int32_t lane, const char* id,
                                      const char* const* indices, const double* values, std::int32_t count);
std::int32_t getMultiEffectInstances(TsoIeFullEngine* engine, std::int32_t lane, char* idsOut, std::int32_t capacity);
std::int32_t setMultiEffectSkipBypassed(TsoIeFullEngine* engine, std::int32_t lane, const char* id, std::int32_t flag);
std::int32_t setMultiEffectPreset(TsoIeFullEngine* engine, std::int32_t lane, const char* id, const void* data,
                                  std::int32_t size);
// An index is digits only (after leading blanks), 0 to 8; anything else is none.
std::optional<int> readMacroIndex(const char* text);

}  // namespace tessaro::capi
