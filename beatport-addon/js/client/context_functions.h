/*
 * Declares entry points that makeClientObject places on the client objects; they expect such an
 * object as their receiver.
 */
#pragma once
// The JavaScript functions of the add-on log, the event callbacks and release.
#include <napi.h>

namespace bridge {

Napi::Value initializeLog(const Napi::CallbackInfo& info);
Napi::Value testLog(const Napi::CallbackInfo& info);

// Registering again replaces the event's earlier callback; the matching release function also
// accepts an event without one.
Napi::Value onStateChanged(const Napi::CallbackInfo& info);
Napi::Value releaseStateChanged(const Napi::CallbackInfo& info);
Napi::Value onDownloadProgress(const Napi::CallbackInfo& info);
Napi::Value releaseDownloadProgress(const Napi::CallbackInfo& info);
Napi::Value onTrackLoad(const Napi::CallbackInfo& info);
Napi::Value releaseTrackLoad(const Napi::CallbackInfo& info);
Napi::Value onPartnerEvent(const Napi::CallbackInfo& info);
Napi::Value releasePartnerEvent(const Napi::CallbackInfo& info);

Napi::Value release(const Napi::CallbackInfo& info);

}  // namespace bridge
