/*
 * Wraps a native Playback for JavaScript. Its methods are answered straight from that object,
 * while device notifications and data requests become calls of the four functions kept by the
 * constructor. A data request starts on the audio thread, is posted through the AsyncUpdater and
 * reaches onDataNeeded on the JavaScript thread, where a script can ask numFramesNeeded and answer
 * with pushAudio. These calls into JavaScript go through tryNapiCall, so none is made once
 * shutdown has begun. A set of live objects lets stopAll reach them from outside.
 */
#include "effects/js/napi_playback.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "effects/foundation/logging/logger.h"
#include "effects/js/js_text.h"
#include "effects/js/napi_argument_log.h"
#include "effects/js/addon_environments.h"
#include "effects/js/shutdown_guard.h"

namespace {

using tessaro::LogLevel;

const char* const kConstructorArguments =
    "Invalid arguments - expected (onDataNeeded: () => void, onStartedOrStopped: (bool) => void, onError: (string) "
    "=> void, onDevicesChanged: () => void)";
const char* const kStartArguments =
    "Invalid arguments - expected ({ deviceType: string, inputDevice: string, outputDevice: string })";
const char* const kPushArguments = "Invalid arguments - expected (Float32Array,Float32Array)";

Napi::String utf8(Napi::Env env, const juce::String& text) { return Napi::String::New(env, text.toStdString()); }

Napi::Object deviceRecord(Napi::Env env, const AudioDevice& device) {
  Napi::Object record = Napi::Object::New(env);
  record.Set("isDefault", Napi::Boolean::New(env, device.isDefault));
  record.Set("deviceType", utf8(env, device.deviceType));
  record.Set("deviceName", utf8(env, device.deviceName));
  return record;
}

Napi::Value optionalRecord(Napi::Env env, const std::optional<AudioDevice>& device) {
  return device ? Napi::Value(deviceRecord(env, *device)) : env.Undefined();
}

Napi::Array deviceRecords(Napi::Env env, const std::vector<AudioDevice>& devices) {
  Napi::Array records = Napi::Array::New(env, devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) records.Set(std::uint32_t(i), deviceRecord(env, devices[i]));
  return records;
}

// The element type can only be asked of a typed array, so IsTypedArray comes first. A Float64Array
// or a plain array of numbers gives false.
bool isFloat32Array(const Napi::Value& value) {
  return value.IsTypedArray() && value.As<Napi::TypedArray>().TypedArrayType() == napi_float32_array;
}

// Calls a kept function on the JavaScript thread, or says why it cannot.
void callBack(Napi::Env env, const Napi::FunctionReference& function, const char* name, const char* missingText,
              const std::vector<napi_value>& arguments) {
  if (function.IsEmpty()) {
    TSO_LOG(LogLevel::Error, missingText);
    return;
  }
  tessaro::tryNapiCall(name, [&] {
    // Device events can arrive outside a JavaScript call, so handles made here need a scope of
    // their own that releases them.
    Napi::HandleScope scope(env);
    function.Call(arguments);
  });
}

}  // namespace

void NapiPlayback::Init(Napi::Env env, Napi::Object exports) {
  // Writable and configurable but not enumerable, as the methods of a JavaScript class are.
  const auto method = napi_property_attributes(napi_writable | napi_configurable);
  Napi::Function constructor = DefineClass(
      env, "Playback",
      {
          InstanceMethod<&NapiPlayback::getInputDevices>("getInputDevices", method),
          InstanceMethod<&NapiPlayback::getOutputDevices>("getOutputDevices", method),
          InstanceMethod<&NapiPlayback::getDefaultInputDevice>("getDefaultInputDevice", method),
          InstanceMethod<&NapiPlayback::getDefaultOutputDevice>("getDefaultOutputDevice", method),
          InstanceMethod<&NapiPlayback::getCurrentInputDevice>("getCurrentInputDevice", method),
          InstanceMethod<&NapiPlayback::getCurrentOutputDevice>("getCurrentOutputDevice", method),
          InstanceMethod<&NapiPlayback::start>("start", method),
          InstanceMethod<&NapiPlayback::stop>("stop", method),
          InstanceMethod<&NapiPlayback::numFramesNeeded>("numFramesNeeded", method),
          InstanceMethod<&NapiPlayback::numFramesReady>("numFramesReady", method),
          InstanceMethod<&NapiPlayback::pushAudio>("pushAudio", method),
          InstanceMethod<&NapiPlayback::getOutputLatencyInSeconds>("getOutputLatencyInSeconds", method),
          InstanceMethod<&NapiPlayback::getMissedBufferCount>("getMissedBufferCount", method),
          StaticMethod<&NapiPlayback::CreateNewItem>("CreateNewItem", method),
      });
  // Each environment its own, freed with it.
  tessaro::fxjs::environmentData(env)->playbackConstructor = Napi::Persistent(constructor);
  exports.Set("Playback", constructor);
}

// The set has no lock, so it is for the JavaScript thread only. It holds plain pointers and owns
// nothing; the erase in the destructor keeps dead objects out of stopAll.
std::unordered_set<NapiPlayback*>& NapiPlayback::liveInstances() {
  static std::unordered_set<NapiPlayback*> instances;
  return instances;
}

void NapiPlayback::stopAll(napi_env env) {
  for (NapiPlayback* instance : liveInstances())
    if (env == nullptr || napi_env(instance->Env()) == env) instance->playback.stop();
}

NapiPlayback::NapiPlayback(const Napi::CallbackInfo& info) : Napi::ObjectWrap<NapiPlayback>(info) {
  tessaro::verboseLogNapiArgs(info, "Playback");
  bool valid = info.Length() >= 1;
  // A missing argument reads as undefined and fails here like any other non-function, so three
  // callbacks are refused just as none are. The lines below rely on throwArgumentError not
  // returning.
  for (std::size_t i = 0; i < 4 && valid; ++i) valid = info[i].IsFunction();
  if (!valid) tessaro::throwArgumentError(info, kConstructorArguments);

  onDataNeeded = Napi::Persistent(info[0].As<Napi::Function>());
  // The notifications are not installed yet, so a change reported during this first update calls
  // no JavaScript.
  playback.getDeviceList().updateAudioDeviceList();
  onStartedOrStopped = Napi::Persistent(info[1].As<Napi::Function>());
  onError = Napi::Persistent(info[2].As<Napi::Function>());
  onDevicesChanged = Napi::Persistent(info[3].As<Napi::Function>());
  installNotifications();
  // This comes last because a constructor that throws gets no destructor call, and an earlier
  // entry would then stay in the set as a dangling pointer.
  liveInstances().insert(this);
}

NapiPlayback::~NapiPlayback() {
  liveInstances().erase(this);
  // Stopping comes before cancelPendingUpdate: a data request made between the two would post a
  // new update, and an AsyncUpdater must not be destroyed with one pending.
  playback.stop();
  cancelPendingUpdate();
  // The notifications hold `this`; none may run once the references are gone.
  playback.onAudioDeviceStarted = nullptr;
  playback.onAudioDeviceStopped = nullptr;
  playback.onAudioDeviceError = nullptr;
  playback.getDeviceList().onDevicesChanged = nullptr;
  onDevicesChanged.Reset();
  onError.Reset();
  onStartedOrStopped.Reset();
}

void NapiPlayback::installNotifications() {
  const Napi::Env env = Env();
  playback.onAudioDeviceStarted = [this, env](const juce::String& text) {
    // A non-empty text is passed on as an error and no start is reported: an empty text leads to
    // onStartedOrStopped(true), "device busy" to onError("device busy") alone.
    if (text.isNotEmpty()) {
      playback.onAudioDeviceError(text);
      return;
    }
    callBack(env, onStartedOrStopped, "onAudioDeviceStarted callback", "function onDeviceStartedOrStopped is invalid",
             {Napi::Boolean::New(env, true)});
  };
  playback.onAudioDeviceStopped = [this, env] {
    callBack(env, onStartedOrStopped, "onAudioDeviceStopped callback", "function onDeviceStartedOrStopped is invalid",
             {Napi::Boolean::New(env, false)});
  };
  playback.onAudioDeviceError = [this, env](const juce::String& text) {
    if (onError.IsEmpty()) {
      TSO_LOG(LogLevel::Error, "function onDeviceErrorReference is invalid");
      return;
    }
    // The string is made inside the guard and the scope, so a failed conversion is logged like a
    // failed callback. callBack takes its arguments ready made, outside both.
    tessaro::tryNapiCall("onAudioDeviceError callback", [&] {
      Napi::HandleScope scope(env);
      onError.Call({utf8(env, text)});
    });
  };
  playback.getDeviceList().onDevicesChanged = [this, env] {
    callBack(env, onDevicesChanged, "onAudioDeviceListChanged callback", "function onDeviceListChanged is invalid", {});
  };
  // Called on the audio device's thread: it only posts one message to the JavaScript thread.
  playback.setOnDataNeededCallback([this] {
    // Requests made before the message is delivered merge into one: three triggers in a row can
    // give a single onDataNeeded call. A script should therefore go by numFramesNeeded and not
    // count calls.
    if (!tessaro::shutdownBegun()) triggerAsyncUpdate();
  });
}

void NapiPlayback::handleAsyncUpdate() {
  // A message posted just before shutdown can still arrive after it has begun; the flag is tested
  // again in tryNapiCall, which then skips the call.
  callBack(Env(), onDataNeeded, "onDataNeeded callback", "Threadsafe function onDataNeeded is invalid", {});
}

bool NapiPlayback::running() const { return playback.getState() == int(PlaybackState::Playing); }

Napi::Value NapiPlayback::CreateNewItem(const Napi::CallbackInfo& info) {
  return tessaro::fxjs::environmentData(info.Env())->playbackConstructor.New({});
}

Napi::Value NapiPlayback::getInputDevices(const Napi::CallbackInfo& info) {
  return deviceRecords(info.Env(), playback.getDeviceList().getInputDevices());
}

Napi::Value NapiPlayback::getOutputDevices(const Napi::CallbackInfo& info) {
  return deviceRecords(info.Env(), playback.getDeviceList().getOutputDevices());
}

Napi::Value NapiPlayback::getDefaultInputDevice(const Napi::CallbackInfo& info) {
  // The default is looked up within the device type now in use, so it need not be the default of
  // another type.
  const auto current = playback.getCurrentInputDevice();
  return optionalRecord(info.Env(),
                        playback.getDeviceList().getDefaultInputDevice(current ? current->deviceType : juce::String()));
}

Napi::Value NapiPlayback::getDefaultOutputDevice(const Napi::CallbackInfo& info) {
  const auto current = playback.getCurrentOutputDevice();
  return optionalRecord(info.Env(),
                        playback.getDeviceList().getDefaultOutputDevice(current ? current->deviceType : juce::String()));
}

Napi::Value NapiPlayback::getCurrentInputDevice(const Napi::CallbackInfo& info) {
  return optionalRecord(info.Env(), playback.getCurrentInputDevice());
}

Napi::Value NapiPlayback::getCurrentOutputDevice(const Napi::CallbackInfo& info) {
  return optionalRecord(info.Env(), playback.getCurrentOutputDevice());
}

Napi::Value NapiPlayback::start(const Napi::CallbackInfo& info) {
  bool valid = info.Length() >= 1 && (info[0].IsObject() || info[0].IsFunction());
  juce::String names[3];
  const char* const keys[3] = {"deviceType", "inputDevice", "outputDevice"};
  // The loop ends at the first property that is not a string, so all three are required; an empty
  // string passes.
  for (int i = 0; i < 3 && valid; ++i) {
    const Napi::Value value = info[0].As<Napi::Object>().Get(keys[i]);
    valid = value.IsString();
    if (valid) names[i] = tessaro::jsText(value.As<Napi::String>());
  }
  if (!valid) tessaro::throwArgumentError(info, kStartArguments);
  // Both devices share the one type: { deviceType: "ALSA", inputDevice: "Mic", outputDevice:
  // "Speakers" } gives {"ALSA", "Mic", false} and {"ALSA", "Speakers", false}.
  playback.start({names[0], names[1], false}, {names[0], names[2], false});
  return info.Env().Undefined();
}

Napi::Value NapiPlayback::stop(const Napi::CallbackInfo& info) {
  playback.stop();
  return info.Env().Undefined();
}

Napi::Value NapiPlayback::numFramesNeeded(const Napi::CallbackInfo& info) {
  // The free room in the resampler's queue, or 0 when not playing. With a queue size of 8192 and
  // 6000 frames ready it would be 2192; with more ready than the queue size, max keeps the result
  // at 0.
  const int needed =
      running() ? std::max(0, PlaybackResampler::kQueueSize - playback.getResampler().getNumFramesReady()) : 0;
  return Napi::Number::New(info.Env(), needed);
}

Napi::Value NapiPlayback::numFramesReady(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), running() ? playback.getResampler().getNumFramesReady() : 0);
}

Napi::Value NapiPlayback::pushAudio(const Napi::CallbackInfo& info) {
  // Each push hands over exactly one block, so a shorter array would be read past its end.
  bool valid = info.Length() >= 2;
  // The type test guards the length test, which needs a Float32Array. A length of 2047 is refused;
  // of 4096 samples only the first 2048 are used.
  for (std::size_t i = 0; i < 2 && valid; ++i)
    valid = isFloat32Array(info[i]) && info[i].As<Napi::Float32Array>().ElementLength() >= std::size_t(kFramesPerPush);
  if (!valid) tessaro::throwArgumentError(info, kPushArguments);
  float* channels[2] = {info[0].As<Napi::Float32Array>().Data(), info[1].As<Napi::Float32Array>().Data()};
  // The block refers to the memory of the two JavaScript arrays and does not own it, so it must
  // not be kept beyond this call.
  const juce::AudioBuffer<float> block(channels, 2, kFramesPerPush);
  return Napi::Boolean::New(info.Env(), playback.pushAudio(block));
}

Napi::Value NapiPlayback::getOutputLatencyInSeconds(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), playback.getOutputLatencyInSeconds());
}

Napi::Value NapiPlayback::getMissedBufferCount(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), playback.getMissedBufferCount());
}
