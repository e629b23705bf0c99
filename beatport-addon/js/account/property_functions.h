#pragma once
#include <napi.h>

namespace bridge {

Napi::Value getVersion(const Napi::CallbackInfo& info);
Napi::Value getState(const Napi::CallbackInfo& info);
Napi::Value getUsername(const Napi::CallbackInfo& info);
Napi::Value getMaximumDecks(const Napi::CallbackInfo& info);
Napi::Value getMaximumOfflineTracks(const Napi::CallbackInfo& info);
Napi::Value getSubscriptionStartDate(const Napi::CallbackInfo& info);
Napi::Value getSubscriptionEndDate(const Napi::CallbackInfo& info);
Napi::Value goOnline(const Napi::CallbackInfo& info);
Napi::Value goOffline(const Napi::CallbackInfo& info);
Napi::Value isOfflineSupported(const Napi::CallbackInfo& info);

}  // namespace bridge
