/*
 * Declares the Node-API callbacks for opening, listing and releasing track readers and for
 * reporting positions. Opening, single release and reporting each come in a signed-in and a guest
 * form.
 */
#pragma once
#include <napi.h>

namespace bridge {

Napi::Value getTrackReader(const Napi::CallbackInfo& info);
Napi::Value getGuestTrackReader(const Napi::CallbackInfo& info);
Napi::Value getCurrentTrackReaders(const Napi::CallbackInfo& info);
Napi::Value releaseTrackReader(const Napi::CallbackInfo& info);
Napi::Value releaseGuestTrackReader(const Napi::CallbackInfo& info);
Napi::Value releaseAllTrackReaders(const Napi::CallbackInfo& info);
Napi::Value reportPosition(const Napi::CallbackInfo& info);
Napi::Value guestReportPosition(const Napi::CallbackInfo& info);

}  // namespace bridge
