#pragma once
// The JavaScript functions on shared blocks: allocate, open, retain, release, copy, and the
// accounting of their sizes.
#include <napi.h>

namespace tessaro::shmlink {

Napi::Value allocSharedBlock(const Napi::CallbackInfo& info);
Napi::Value openSharedBlock(const Napi::CallbackInfo& info);
Napi::Value retainSharedBlock(const Napi::CallbackInfo& info);
Napi::Value releaseSharedBlock(const Napi::CallbackInfo& info);
Napi::Value copyFromSharedBlock(const Napi::CallbackInfo& info);
Napi::Value copyToSharedBlock(const Napi::CallbackInfo& info);
Napi::Value copySharedMemoryToBlock(const Napi::CallbackInfo& info);
Napi::Value sharedBlockStats(const Napi::CallbackInfo& info);
Napi::Value setSharedBlockLimits(const Napi::CallbackInfo& info);

}  // namespace tessaro::shmlink
