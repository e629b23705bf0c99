/*
 * Runs one separation from copied input to settled promise. The constructor, on the JavaScript
 * thread, copies samples and options into members, so Execute can work on a pool thread without
 * touching a JavaScript value. Execute leaves either a result or an error, and OnOKSafe or
 * OnErrorSafe then settles the promise. Progress goes back during the run through ProgressWrapper,
 * which queues each report for the JavaScript thread.
 */
#include "stems-addon/process_worker.h"

#include "stems-addon/addon_environment.h"
#include "stems/core/cancelled_error.h"
#include "stems/separation/device_text.h"
#include "stems/separation/separation_service.h"

namespace tessaro {
namespace {

// One progress report in transit, with its own copies of the names, since the caller's references
// need not outlive the call.
struct CallbackData {
  float progress;
  float speed;
  std::string modelName;
  std::string deviceName;
};

std::vector<float> copyOf(const Napi::Float32Array& array) {
  return std::vector<float>(array.Data(), array.Data() + array.ElementLength());
}

// The element type is checked as well, because copyOf reads the memory as floats; a Float64Array
// is turned down.
bool isFloat32Array(const Napi::Value& value) {
  return value.IsTypedArray() && value.As<Napi::TypedArray>().TypedArrayType() == napi_float32_array;
}

// The samples as a new array; the list is freed at once, so a result is held twice one channel at
// a time, not whole.
Napi::Float32Array float32ArrayOf(Napi::Env env, std::vector<float>& samples) {
  Napi::Float32Array array = Napi::Float32Array::New(env, samples.size());
  std::copy(samples.begin(), samples.end(), array.Data());
  std::vector<float>().swap(samples);
  return array;
}

}  // namespace

ProgressWrapper::ProgressWrapper(Napi::Env env, Napi::Function callback)
    : tsfn_(Napi::ThreadSafeFunction::New(env, callback, "AudioProcessProgress", 0, 1)) {}

// Runs when the last shared_ptr goes, whether that is the worker's or the one inside the engine's
// progress function.
ProgressWrapper::~ProgressWrapper() {
  active_.store(false);
  tsfn_.Release();
}

void ProgressWrapper::call(float progress, float speed, const std::string& modelName, const std::string& deviceName) {
  if (!active_.load()) return;
  auto* data = new CallbackData{progress, speed, modelName, deviceName};
  const napi_status status = tsfn_.NonBlockingCall(data, [](Napi::Env env, Napi::Function callback, CallbackData* item) {
    // Owned before the checks, so a report dropped during teardown is freed too.
    std::unique_ptr<CallbackData> owned(item);
    if (env == nullptr || callback == nullptr || shuttingDown(env)) return;
    try {
      callback.Call({Napi::Number::New(env, owned->progress), Napi::Number::New(env, owned->speed),
                     Napi::String::New(env, owned->modelName), Napi::String::New(env, owned->deviceName)});
    } catch (...) {
    }
    // A listener that throws leaves a pending exception; it must not reach the next report.
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
  });
  // The callback will not run for a refused report, so it is freed here.
  if (status != napi_ok) delete data;
}

ProcessWorker::ProcessWorker(const Napi::CallbackInfo& info, std::string modelType,
                             std::shared_ptr<std::atomic<bool>> cancelFlag, Napi::Promise::Deferred deferred)
    : SafeAsyncWorker(info.Env()),
      modelType(std::move(modelType)),
      cancelFlag(std::move(cancelFlag)),
      deferred(deferred) {
  const Napi::Object audio = info[0].As<Napi::Object>();
  // Bad input is noted rather than thrown: Execute turns the note into an error, and the caller
  // gets a rejected promise.
  const auto record = [this](const char* text) {
    validationFailed = true;
    validationError = text;
  };
  // Each property is read once, and a view is taken only after the last read: a getter may run
  // code that transfers or detaches an array read before it, and a view taken earlier would keep
  // pointing at memory that is no longer the caller's.
  const Napi::Value mono = audio.Has("mono") ? audio.Get("mono") : info.Env().Undefined();
  Napi::Value leftValue = info.Env().Undefined();
  Napi::Value rightValue = info.Env().Undefined();
  // A usable "mono" wins, and "left" and "right" are then not even read.
  if (!isFloat32Array(mono) && audio.Has("left") && audio.Has("right")) {
    leftValue = audio.Get("left");
    rightValue = audio.Get("right");
  }
  if (isFloat32Array(mono)) {
    monoData = copyOf(mono.As<Napi::Float32Array>());
  } else if (isFloat32Array(leftValue) && isFloat32Array(rightValue)) {
    const auto left = leftValue.As<Napi::Float32Array>();
    const auto right = rightValue.As<Napi::Float32Array>();
    // One frame count serves both channels in Execute, so 1000 left samples with 999 right ones
    // are refused.
    if (left.ElementLength() != right.ElementLength()) {
      record("Left and right channels must have the same length");
      return;
    }
    leftData = copyOf(left);
    rightData = copyOf(right);
  } else {
    record("Audio object must have 'mono' or 'left'/'right' properties with Float32Array values");
    return;
  }
  modelPath = info[1].As<Napi::String>().Utf8Value();
  if (info.Length() >= 3 && info[2].IsObject()) {
    const Napi::Object options = info[2].As<Napi::Object>();
    if (options.Has("onProgress") && options.Get("onProgress").IsFunction()) {
      progress = std::make_shared<ProgressWrapper>(info.Env(), options.Get("onProgress").As<Napi::Function>());
    }
    // A device that is no string is ignored and "auto" stays; a string in the wrong form fails the
    // run.
    if (options.Has("device") && options.Get("device").IsString()) {
      deviceOption = options.Get("device").As<Napi::String>().Utf8Value();
      if (!core::isValidDeviceString(deviceOption)) {
        record("Invalid device option. Valid options: 'auto', 'cpu', 'directml:N' (where N is GPU index)");
      }
    }
  }
}

void ProcessWorker::Execute() {
  if (validationFailed) {
    SetError(validationError);
    return;
  }
  separation::SeparationRequest request;
  // A name that is not recognised runs as demucs.
  request.model = separation::modelTypeFromName(modelType).value_or(separation::ModelType::demucs);
  request.modelPath = modelPath;
  request.device = deviceOption;
  // The model, not the input, decides which buffers are used. Mono samples given to a two-channel
  // model leave the left and right buffers empty, so the request carries null pointers and 0
  // frames.
  if (separation::channelsForModelType(request.model) == 1) {
    request.channels = {monoData.empty() ? nullptr : monoData.data()};
    request.frames = static_cast<std::int64_t>(monoData.size());
  } else {
    request.channels = {leftData.empty() ? nullptr : leftData.data(), rightData.empty() ? nullptr : rightData.data()};
    request.frames = static_cast<std::int64_t>(leftData.size());
  }
  if (progress) {
    // The function holds its own share of the wrapper, so it does not depend on the worker's
    // member.
    const std::shared_ptr<ProgressWrapper> wrapper = progress;
    request.onProgress = [wrapper](float value, float speed, const std::string& model, const std::string& device) {
      wrapper->call(value, speed, model, device);
    };
  }
  // A bare pointer is enough, because the worker's share keeps the flag alive after Cancel has
  // given the instance a new one.
  request.cancelFlag = cancelFlag.get();
  try {
    result = separation::separate(request);
  } catch (const core::CancelledError& error) {
    // Tells OnErrorSafe that this was a cancellation. The message stays without the "Processing
    // error: " prefix that other failures get.
    cancelled = true;
    SetError(error.what());
  } catch (const std::exception& error) {
    SetError(std::string("Processing error: ") + error.what());
  }
  // The copies of the input are done with before the stems become arrays.
  std::vector<float>().swap(monoData);
  std::vector<float>().swap(leftData);
  std::vector<float>().swap(rightData);
}

void ProcessWorker::OnOKSafe() {
  const Napi::Env env = Env();
  if (shuttingDown(env)) return;
  Napi::Object stems = Napi::Object::New(env);
  // Stops at the shorter list, so a stem without a name is left out: four stems with three names
  // give three properties.
  for (std::size_t i = 0; i < result.stems.size() && i < result.stemNames.size(); ++i) {
    separation::Stem& stem = result.stems[i];
    if (stem.mono) {
      stems.Set(result.stemNames[i], float32ArrayOf(env, stem.left));
    } else {
      // A stereo stem becomes [left, right], while a mono stem is the bare array, so JavaScript
      // has to tell the two apart.
      Napi::Array pair = Napi::Array::New(env, 2);
      pair.Set(0u, float32ArrayOf(env, stem.left));
      pair.Set(1u, float32ArrayOf(env, stem.right));
      stems.Set(result.stemNames[i], pair);
    }
  }
  Napi::Object value = Napi::Object::New(env);
  value.Set("stems", stems);
  value.Set("sampleRate", result.sampleRate);
  value.Set("channels", result.channels);
  Napi::Object device = Napi::Object::New(env);
  // What the caller asked for, "auto" by default; the name and type below come from the finished
  // run.
  device.Set("requested", deviceOption);
  device.Set("name", result.deviceName);
  device.Set("type", result.deviceType);
  value.Set("device", device);
  // The property exists only after a fallback, so its presence is the signal.
  if (result.fallbackOccurred) {
    Napi::Object fallback = Napi::Object::New(env);
    fallback.Set("occurred", true);
    fallback.Set("reason", result.fallbackReason);
    fallback.Set("originalModel", modelType);
    fallback.Set("actualModel", "mdxInstrumental");
    value.Set("fallback", fallback);
  }
  deferred.Resolve(value);
}

void ProcessWorker::OnErrorSafe(const Napi::Error& error) {
  // In teardown the promise stays unsettled, as no JavaScript may run any more.
  if (shuttingDown(Env())) return;
  Napi::Error rejection = Napi::Error::New(Env(), error.Message());
  // The code lets callers tell a cancellation from a failure without reading the message.
  if (cancelled) rejection.Set("code", "CANCELLED");
  deferred.Reject(rejection.Value());
}

}  // namespace tessaro
