#pragma once
// The JavaScript class Playback: one audio output that JavaScript feeds with 2048-frame stereo
// blocks at 44100 Hz whenever it is asked for data. Everything but the data-needed request runs on
// the JavaScript thread, which is the message thread; device events reach JavaScript inside
// handleEvents.
#include <unordered_set>

#include <napi.h>

#include <juce_events/juce_events.h>

#include "effects/playback/playback.h"

class NapiPlayback : public Napi::ObjectWrap<NapiPlayback>, private juce::AsyncUpdater {
 public:
  static constexpr int kFramesPerPush = 2048;

  static void Init(Napi::Env env, Napi::Object exports);
  // Stops every live object's playback, or only those of one environment; the objects stay.
  static void stopAll(napi_env env = nullptr);

  explicit NapiPlayback(const Napi::CallbackInfo& info);
  ~NapiPlayback() override;

 private:
  static std::unordered_set<NapiPlayback*>& liveInstances();
  static Napi::Value CreateNewItem(const Napi::CallbackInfo& info);

  Napi::Value getInputDevices(const Napi::CallbackInfo& info);
  Napi::Value getOutputDevices(const Napi::CallbackInfo& info);
  Napi::Value getDefaultInputDevice(const Napi::CallbackInfo& info);
  Napi::Value getDefaultOutputDevice(const Napi::CallbackInfo& info);
  Napi::Value getCurrentInputDevice(const Napi::CallbackInfo& info);
  Napi::Value getCurrentOutputDevice(const Napi::CallbackInfo& info);
  Napi::Value start(const Napi::CallbackInfo& info);
  Napi::Value stop(const Napi::CallbackInfo& info);
  Napi::Value numFramesNeeded(const Napi::CallbackInfo& info);
  Napi::Value numFramesReady(const Napi::CallbackInfo& info);
  Napi::Value pushAudio(const Napi::CallbackInfo& info);
  Napi::Value getOutputLatencyInSeconds(const Napi::CallbackInfo& info);
  Napi::Value getMissedBufferCount(const Napi::CallbackInfo& info);

  void installNotifications();
  void handleAsyncUpdate() override;
  bool running() const;

  Napi::FunctionReference onDataNeeded;
  Playback playback;
  Napi::FunctionReference onStartedOrStopped;
  Napi::FunctionReference onError;
  Napi::FunctionReference onDevicesChanged;
};
