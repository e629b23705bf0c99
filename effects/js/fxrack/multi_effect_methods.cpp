// The multi-effect and Loopcloud methods, and the processing load.
#include "effects/foundation/logging/logger.h"
#include "effects/js/fxrack/method_arguments.h"
#include "effects/js/fxrack/napi_fxrack.h"
#include "effects/js/fxrack_models.h"
#include "effects/js/napi_argument_log.h"

using tessaro::LogLevel;
using namespace tessaro::fxjs;
namespace models = tessaro::FxrackModels;

// The order here does not reach JavaScript: Init re-sorts all entries by comparing their name
// strings with kMethodOrder, so renaming a method means changing the string in both places.
NapiFxrack::Methods NapiFxrack::multiEffectMethods() {
  return {
      InstanceMethod<&NapiFxrack::loadMultiEffect>("loadMultiEffect", kMethodAttributes),
      InstanceMethod<&NapiFxrack::removeMultiEffect>("removeMultiEffect", kMethodAttributes),
      InstanceMethod<&NapiFxrack::setMultiEffectParameters>("setMultiEffectParameters", kMethodAttributes),
      InstanceMethod<&NapiFxrack::setMultiEffectPreset>("setMultiEffectPreset", kMethodAttributes),
      InstanceMethod<&NapiFxrack::getMultiEffectInstances>("getMultiEffectInstances", kMethodAttributes),
      InstanceMethod<&NapiFxrack::openLoopcloud>("openLoopcloud", kMethodAttributes),
      InstanceMethod<&NapiFxrack::setLoopcloudVolume>("setLoopcloudVolume", kMethodAttributes),
      InstanceMethod<&NapiFxrack::processLoopcloudAudio>("processLoopcloudAudio", kMethodAttributes),
      InstanceMethod<&NapiFxrack::getProcessingPerformance>("getProcessingPerformance", kMethodAttributes),
      InstanceMethod<&NapiFxrack::getProcessingPerformancePerPlugin>("getProcessingPerformancePerPlugin",
                                                                      kMethodAttributes),
  };
}

namespace {

// The multi-effect methods name their whole signature when an argument does not fit.
void requireSignature(const Napi::CallbackInfo& info, bool fits, const char* signature) {
  // The condition is worked out before the call, so each caller must put its type tests in an
  // order that converts nothing. The conversions that follow a call rely on this throw.
  if (!fits) tessaro::throwArgumentError(info, juce::String("Wrong arguments - expected ") + signature);
}

// The number passes through int64 on its way to std::size_t, so a negative one would wrap to a
// very large index. Callers run isLaneNumber first.
std::size_t laneOf(const Napi::Value& value) { return std::size_t(models::napiValueToInt64(value)); }

// A copy of the buffer's bytes: the caller may reuse the buffer once the method returns.
juce::MemoryBlock bytesOf(const Napi::Value& value) {
  // As only changes the type of the handle and converts nothing, so IsArrayBuffer must have held
  // before this call. A buffer of zero bytes gives an empty block.
  Napi::ArrayBuffer buffer = value.As<Napi::ArrayBuffer>();
  return juce::MemoryBlock(buffer.Data(), buffer.ByteLength());
}

// A Loopcloud channel: a Float32Array of one block.
void requireBlockChannel(const Napi::CallbackInfo& info, std::size_t index) {
  // The order of the tests matters. The cast below needs the typed-array test, and ElementLength
  // counts elements whatever their type, so the Float32 test has to come before the length: a
  // Float64Array of kBlockFrames elements has the right count but twice the bytes.
  requireArgumentType(info, index, ArgumentType::TypedArray);
  const Napi::TypedArray array = info[index].As<Napi::TypedArray>();
  if (array.TypedArrayType() != napi_float32_array) throwLoggedError(info, juce::String("Expected an ") + "Float32Array");
  if (array.ElementLength() != kBlockFrames) throwLoggedError(info, "Float32Array has wrong size");
}

}  // namespace

Napi::Value NapiFxrack::loadMultiEffect(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  tessaro::verboseLogNapiArgs(info, "loadMultiEffect");
  // Undefined and null both count as no id, so (0, data, null) loads like (0, data). Another value
  // in third place must be a string: (0, data, 5) fails the signature test.
  const bool wantsId = info.Length() > 2 && !info[2].IsUndefined() && !info[2].IsNull();
  requireSignature(info,
                   info.Length() >= 2 && isLaneNumber(info[0]) && info[1].IsArrayBuffer() && (!wantsId || info[2].IsString()),
                   "(laneIndex: number, presetData: Buffer, instanceId?: string)");
  // Converted only after the signature test has shown that a wanted id is a string.
  const std::optional<juce::Uuid> wanted =
      wantsId ? std::optional<juce::Uuid>(models::napiValueToUuid(info[2])) : std::nullopt;
  // Loading has three outcomes for the caller: the instance's id as dashed text, an Error with the
  // engine's reason when there is one, or undefined when the engine gives neither an id nor a
  // reason.
  juce::String rejection;
  const std::optional<juce::Uuid> made = engine().loadMultiEffect(laneOf(info[0]), bytesOf(info[1]), wanted, &rejection);
  // A refused preset says why; the caller gets no id of an instance that does nothing.
  if (!made && rejection.isNotEmpty()) throw Napi::Error::New(info.Env(), rejection.toStdString());
  if (!made) return info.Env().Undefined();
  return Napi::String::New(info.Env(), made->toDashedString().toStdString());
}

Napi::Value NapiFxrack::removeMultiEffect(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  tessaro::verboseLogNapiArgs(info, "removeMultiEffect");
  // Reading info past the last argument yields undefined, so a call with just a lane fails at
  // IsString. The length test therefore need not count the id.
  requireSignature(info, info.Length() >= 1 && isLaneNumber(info[0]) && info[1].IsString(),
                   "(laneIndex: number, instanceId: string)");
  return Napi::Boolean::New(info.Env(), engine().removeMultiEffect(laneOf(info[0]), models::napiValueToUuid(info[1])));
}

Napi::Value NapiFxrack::setMultiEffectParameters(const Napi::CallbackInfo& info) {
  tessaro::traceLogNapiArgs(info, "setMultiEffectParameters");
  requireSignature(info, info.Length() >= 1 && isLaneNumber(info[0]) && info[1].IsString() && isObjectLike(info[2]),
                   "(laneIndex: number, instanceId: string, parameters: Parameters)");
  // The conversion reads the object's properties and may throw. It finishes before the engine is
  // called, so such a throw leaves the instance as it was.
  const MultiEffects::Parameters parameters = models::fromNapiMultiEffectParameters(info[2].As<Napi::Object>());
  return Napi::Boolean::New(info.Env(), engine().setMultiEffectParameters(laneOf(info[0]), models::napiValueToUuid(info[1]),
                                                                          parameters));
}

Napi::Value NapiFxrack::setMultiEffectPreset(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  tessaro::verboseLogNapiArgs(info, "setMultiEffectPreset");
  requireSignature(info, info.Length() >= 1 && isLaneNumber(info[0]) && info[1].IsString() && info[2].IsArrayBuffer(),
                   "(laneIndex: number, instanceId: string, state: ArrayBuffer)");
  // The engine's answer goes back as a boolean, while loadMultiEffect turns a refusal that has a
  // reason into an exception. The bytes are copied as for loading.
  return Napi::Boolean::New(info.Env(), engine().setMultiEffectPreset(laneOf(info[0]), models::napiValueToUuid(info[1]),
                                                                      bytesOf(info[2])));
}

Napi::Value NapiFxrack::getMultiEffectInstances(const Napi::CallbackInfo& info) {
  tessaro::verboseLogNapiArgs(info, "getMultiEffectInstances");
  // Exactly one argument is accepted: a second one fails the call even if it is undefined. The
  // other signatures in this group only set a minimum.
  requireSignature(info, info.Length() == 1 && isLaneNumber(info[0]), "(laneIndex: number)");
  return models::toNapiUuidArray(info.Env(), engine().getMultiEffectInstances(laneOf(info[0])));
}

Napi::Value NapiFxrack::openLoopcloud(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  return models::toNapiPluginResult(Napi::Object::New(info.Env()), engine().openLoopcloud());
}

Napi::Value NapiFxrack::setLoopcloudVolume(const Napi::CallbackInfo& info) {
  TSO_LOG(LogLevel::Info, "");
  tessaro::traceLogNapiArgs(info, "setLoopcloudVolume");
  requireArguments(info, {ArgumentType::Number});
  engine().setLoopcloudVolume(float(info[0].As<Napi::Number>().DoubleValue()));
  // True says that the call was made; what the engine did with the volume is not reported.
  return Napi::Boolean::New(info.Env(), true);
}

// Runs synchronously and returns nothing: whatever the engine writes to the block lands directly
// in the two arrays that the caller passed.
Napi::Value NapiFxrack::processLoopcloudAudio(const Napi::CallbackInfo& info) {
  tessaro::audioLogNapiArgs(info, "processLoopcloudAudio");
  requireArgumentCount(info, 3);
  // Both channels are tested before the playhead is read, so a call with wrong arrays fails before
  // any getter of the playhead object runs.
  requireBlockChannel(info, 0);
  requireBlockChannel(info, 1);
  requireArgumentType(info, 2, ArgumentType::Object);
  AudioPlayhead playhead;
  models::fromNapiAudioPlayhead(playhead, info[2].As<Napi::Object>());
  // The playhead's getters may have transferred a channel's buffer away.
  requireBlockChannel(info, 0);
  requireBlockChannel(info, 1);
  // The engine works on the arrays' own memory.
  float* channels[2] = {info[0].As<Napi::Float32Array>().Data(), info[1].As<Napi::Float32Array>().Data()};
  // This buffer refers to the channel pointers and owns no samples. No JavaScript may run between
  // taking the pointers and the end of the engine call, since it could detach the memory beneath
  // them.
  juce::AudioBuffer<float> block(channels, 2, int(kBlockFrames));
  engine().processLoopcloudAudio(block, playhead);
  return info.Env().Undefined();
}

Napi::Value NapiFxrack::getProcessingPerformance(const Napi::CallbackInfo& info) {
  Napi::Object result = Napi::Object::New(info.Env());
  result.Set("cpu", double(engine().getProcessingPerformance()));
  return result;
}

Napi::Value NapiFxrack::getProcessingPerformancePerPlugin(const Napi::CallbackInfo& info) {
  requireSignature(info, info.Length() >= 1 && isLaneNumber(info[0]), "(laneIndex: number)");
  Napi::Object result = Napi::Object::New(info.Env());
  // The keys are the plug-in ids in dashed form, so the caller can look up a load by the id it
  // already holds. When the engine reports nothing for the lane, the result is an empty object.
  for (const auto& [id, load] : engine().getProcessingPerformancePerPlugin(laneOf(info[0])))
    result.Set(id.toDashedString().toStdString(), load);
  return result;
}
