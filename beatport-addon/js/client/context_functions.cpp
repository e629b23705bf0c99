/*
 * Implements the script-facing functions for logging, event callbacks and release as thin layers
 * over BaseContext. Each finds its context through the receiver, and the callback functions differ
 * only in the slot and resource name they hand to two shared helpers. Wrong arguments and failed
 * releases surface as JavaScript exceptions.
 */
#include "beatport-addon/js/client/context_functions.h"

#include <string>

#include "beatport-addon/js/client/base_context.h"

namespace bridge {
namespace {

// Arguments are checked before the context, so a bad call changes nothing and reports the
// TypeError first.
Napi::Value registerSlot(const Napi::CallbackInfo& info, CallbackSlot slot, const char* name) {
  Napi::Env env = info.Env();
  if (info.Length() != 1 || !info[0].IsFunction()) throw Napi::TypeError::New(env, "Function expected");
  BaseContext& context = BaseContext::fromThis(info);
  const bool releasedPrevious = context.registerCallback(env, slot, info[0], name);
  // Forced, so a new listener learns the current state even if it has not changed. The report is
  // queued and arrives after onStateChanged has returned; without a client none is sent.
  if (slot == CallbackSlot::State) context.callGlobalStateCallback(true);
  // Raised last because the new callback is already in place: a script that catches this error is
  // still subscribed.
  if (!releasedPrevious) Napi::Error::New(env, "Failed to release previous callback").ThrowAsJavaScriptException();
  return env.Undefined();
}

// Succeeds when no callback was registered. If it throws, the slot is empty all the same, so there
// is nothing to retry.
Napi::Value releaseSlot(const Napi::CallbackInfo& info, CallbackSlot slot) {
  Napi::Env env = info.Env();
  BaseContext& context = BaseContext::fromThis(info);
  if (slot == CallbackSlot::State) context.log().write(1, "ReleaseStateChanged", "ReleaseStateChanged called");
  if (!context.releaseCallback(slot)) throw Napi::Error::New(env, "Failed to release callback");
  return env.Undefined();
}

}  // namespace

Napi::Value initializeLog(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  BaseContext& context = BaseContext::fromThis(info);
  // Exactly five arguments of the right types are required before any is converted, so the log is
  // never configured from a partial set.
  if (info.Length() != 5 || !info[0].IsString() || !info[1].IsNumber() || !info[2].IsNumber() ||
      !info[3].IsBoolean() || !info[4].IsBoolean()) {
    throw Napi::TypeError::New(env, "String, number, number, boolean, boolean arguments expected");
  }
  // Int32Value drops fractions, so 2.7 arrives as 2.
  context.log().configure(info[0].As<Napi::String>().Utf8Value(), info[1].As<Napi::Number>().Int32Value(),
                          info[2].As<Napi::Number>().Int32Value(), info[3].As<Napi::Boolean>().Value(),
                          info[4].As<Napi::Boolean>().Value());
  return Napi::Boolean::New(env, true);
}

Napi::Value testLog(const Napi::CallbackInfo& info) {
  BaseContext::fromThis(info).log().write(1, "Test", "Test message");
  return Napi::Boolean::New(info.Env(), true);
}

Napi::Value onStateChanged(const Napi::CallbackInfo& info) {
  return registerSlot(info, CallbackSlot::State, "onStateChanged");
}
Napi::Value releaseStateChanged(const Napi::CallbackInfo& info) { return releaseSlot(info, CallbackSlot::State); }
Napi::Value onDownloadProgress(const Napi::CallbackInfo& info) {
  return registerSlot(info, CallbackSlot::DownloadProgress, "onDownloadProgress");
}
Napi::Value releaseDownloadProgress(const Napi::CallbackInfo& info) {
  return releaseSlot(info, CallbackSlot::DownloadProgress);
}
Napi::Value onTrackLoad(const Napi::CallbackInfo& info) {
  return registerSlot(info, CallbackSlot::TrackLoad, "onTrackLoad");
}
Napi::Value releaseTrackLoad(const Napi::CallbackInfo& info) { return releaseSlot(info, CallbackSlot::TrackLoad); }
Napi::Value onPartnerEvent(const Napi::CallbackInfo& info) {
  return registerSlot(info, CallbackSlot::PartnerEvent, "onPartnerEvent");
}
Napi::Value releasePartnerEvent(const Napi::CallbackInfo& info) {
  return releaseSlot(info, CallbackSlot::PartnerEvent);
}

// Also drops the registered callbacks of all four events, not just the client.
Napi::Value release(const Napi::CallbackInfo& info) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, "ReleaseClient", "Releasing client");
  context.release();
  return info.Env().Undefined();
}

}  // namespace bridge
