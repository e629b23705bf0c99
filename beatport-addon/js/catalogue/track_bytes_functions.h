/*
 * Declares three Node-API callbacks for track bytes, each handing its result to JavaScript.
 */
#pragma once
#include <napi.h>

namespace bridge {

Napi::Value getTrackBytes(const Napi::CallbackInfo& info);
Napi::Value getTrackBytesRange(const Napi::CallbackInfo& info);
Napi::Value getGuestTrackBytes(const Napi::CallbackInfo& info);

}  // namespace bridge
