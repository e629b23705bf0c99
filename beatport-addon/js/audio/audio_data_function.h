#pragma once
#include <napi.h>

namespace bridge {

// getAudioData(trackId): the streamed track as a WAV file in an ArrayBuffer.
Napi::Value getAudioData(const Napi::CallbackInfo& info);

}  // namespace bridge
