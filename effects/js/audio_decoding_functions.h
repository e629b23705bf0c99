#pragma once
// fxrack's module functions that probe and decode audio files off the JavaScript thread.
#include <napi.h>

namespace tessaro::fxjs {

Napi::Value getAudioFileInfo(const Napi::CallbackInfo& info);
Napi::Value decodeAudio(const Napi::CallbackInfo& info);
Napi::Value decodeFullAudio(const Napi::CallbackInfo& info);
Napi::Value decodeFullAudioBuffer(const Napi::CallbackInfo& info);

}  // namespace tessaro::fxjs
