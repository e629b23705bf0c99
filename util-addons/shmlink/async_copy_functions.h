#pragma once
// The asynchronous twins of the typed-array reads and writes: checked and looked up at once, copied
// on a pool thread, settled through a promise.
#include <napi.h>

namespace tessaro::shmlink {

Napi::Value getFloatArrayAsync(const Napi::CallbackInfo& info);
Napi::Value setFloatArrayAsync(const Napi::CallbackInfo& info);
Napi::Value getUint8ArrayAsync(const Napi::CallbackInfo& info);
Napi::Value setUint8ArrayAsync(const Napi::CallbackInfo& info);

}  // namespace tessaro::shmlink
