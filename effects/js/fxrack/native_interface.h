#pragma once
// The native interface handed out by Fxrack's getNativeInterface: a record through which another
// native module of the process processes blocks of the instance's engine without JavaScript. It is
// a boundary format (little-endian, 24 bytes) read by code outside this add-on.
#include <cstdint>
#include <memory>

#include "effects/capi/tso_ie_full_engine.h"

struct FxrackNativePlayhead {
  double bpm;
  std::int64_t timeInSamples;
  double beatPosition;
};

using FxrackNativeProcess = void (*)(void* context, std::int32_t laneIndex, float* left, float* right,
                                     const FxrackNativePlayhead* playhead, float* result);

struct FxrackNativeInterface {
  std::uint32_t version;
  std::uint32_t blockFrames;
  void* context;
  FxrackNativeProcess process;
};

static_assert(sizeof(FxrackNativePlayhead) == 24, "the native playhead is 24 bytes");
static_assert(sizeof(FxrackNativeInterface) == 24 && offsetof(FxrackNativeInterface, context) == 8 &&
                  offsetof(FxrackNativeInterface, process) == 16,
              "the native interface record is 24 bytes");

namespace tessaro::fxjs {

// A new record (version 1, 2048 frames) whose process function runs blocks of the core's engine
// under its processing lock, on the caller's thread. The record and its reference to the core live
// until the process ends: a native caller may hold the record longer than the JavaScript object.
const FxrackNativeInterface* handOutNativeInterface(std::shared_ptr<TsoIeFullEngine> core);

}  // namespace tessaro::fxjs
