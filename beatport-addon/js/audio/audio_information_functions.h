#pragma once
#include <napi.h>

namespace bridge {

// getTrackAudioInformation(trackId) and getGuestTrackAudioInformation(trackId): a track's rate,
// channels, bit rate, total samples and frame table.
Napi::Value getTrackAudioInformation(const Napi::CallbackInfo& info);
Napi::Value getGuestTrackAudioInformation(const Napi::CallbackInfo& info);

}  // namespace bridge
