#pragma once
#include <napi.h>

namespace bridge {

// getAudioSamples(trackId, start, length) and getGuestAudioSamples(trackId, start, length): a window
// of decoded samples, one Float32Array per channel.
Napi::Value getAudioSamples(const Napi::CallbackInfo& info);
Napi::Value getGuestAudioSamples(const Napi::CallbackInfo& info);

}  // namespace bridge
