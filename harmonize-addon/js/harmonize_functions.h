#pragma once
// The synchronous functions of the add-on; each checks its arguments before it reads anything.
#include <napi.h>

namespace harmonize_addon {

Napi::Value harmonizeSync(const Napi::CallbackInfo& info);
Napi::Value harmonizeVariationsSync(const Napi::CallbackInfo& info);
Napi::Value harmonizeV2Sync(const Napi::CallbackInfo& info);
Napi::Value scoreOrders(const Napi::CallbackInfo& info);
Napi::Value polishOrders(const Napi::CallbackInfo& info);

}  // namespace harmonize_addon
