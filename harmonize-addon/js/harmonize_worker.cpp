#include "harmonize-addon/js/harmonize_worker.h"

#include <memory>

#include "harmonize-addon/engine/search/harmonize_search.h"
#include "harmonize-addon/js/record_conversion.h"

namespace th = tso::harmonize;

void deliverProgress(Napi::Env env, Napi::Function callback, std::nullptr_t* /*context*/, PostedProgress* posted) {
  const std::unique_ptr<PostedProgress> owned(posted);
  // Without an environment the function is being torn down: the report is only freed.
  if (env == nullptr || owned == nullptr) return;
  napi_value report = nullptr;
  try {
    report = harmonize_addon::progressToJs(env, owned->report);
  } catch (const Napi::Error&) {
    // Only an environment that can no longer run JavaScript fails here; nobody is left to tell.
    return;
  }
  // The raw call leaves an exception of the callback pending, so the runtime reports it as one of this
  // delivery; rethrowing it through the wrapper would fail when the environment is shutting down.
  napi_value undefined = nullptr;
  napi_value ignored = nullptr;
  if (napi_get_undefined(env, &undefined) != napi_ok) return;
  napi_call_function(env, undefined, callback, 1, &report, &ignored);
}

HarmonizeWorker::HarmonizeWorker(Napi::Env env, th::HarmonizeSettings searchSettings,
                                 std::vector<th::Track> searchTracks, const Napi::Function& callback,
                                 bool mainOrderOnly)
    : SafeAsyncWorker(env),
      deferred(Napi::Promise::Deferred::New(env)),
      settings(searchSettings),
      tracks(std::move(searchTracks)),
      mainOnly(mainOrderOnly) {
  if (!callback.IsEmpty()) {
    progressFunction = ProgressChannel::New(env, callback, "tso-harmonize-progress", 0, 1);
    hasProgress = true;
  }
  // The runtime waits for the pool's work before it lets the environment or the process end: a
  // search left to run would hold an exiting process for the rest of its time limit.
  environmentEnd.emplace(env, [this] { stopWithEnvironment(); });
}

HarmonizeWorker::~HarmonizeWorker() {
  // Reached with the function still held only when the completion never ran (the environment was
  // going away); the function must still be given back.
  releaseProgress();
}

void HarmonizeWorker::Execute() {
  th::ProgressFunction progress;
  if (hasProgress) {
    progress = [this, channel = progressFunction](const th::ProgressReport& report) {
      const std::lock_guard lock(progressMutex);
      if (environmentEnded.load()) return;
      auto posted = std::make_unique<PostedProgress>(PostedProgress{report});
      if (channel.NonBlockingCall(posted.get()) == napi_ok) posted.release();
    };
  }
  results = th::harmonizeVariationsUntilStopped(settings, tracks, progress, environmentEnded);
}

void HarmonizeWorker::stopWithEnvironment() {
  const std::lock_guard lock(progressMutex);
  environmentEnded.store(true);
}

void HarmonizeWorker::OnOKSafe() {
  releaseProgress();
  const Napi::Env env = Env();
  try {
    if (mainOnly) {
      deferred.Resolve(harmonize_addon::resultToJs(env, results.front()));
      return;
    }
    Napi::Array variations = Napi::Array::New(env, results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      variations.Set(static_cast<uint32_t>(i), harmonize_addon::resultToJs(env, results[i]));
    }
    Napi::Object object = Napi::Object::New(env);
    object.Set("variations", variations);
    deferred.Resolve(object);
  } catch (const Napi::Error& error) {
    // Building the answer failed on this thread: the promise carries that failure instead.
    deferred.Reject(error.Value());
  }
}

void HarmonizeWorker::OnErrorSafe(const Napi::Error& error) {
  releaseProgress();
  deferred.Reject(error.Value());
}

void HarmonizeWorker::releaseProgress() {
  if (!hasProgress || environmentEnded.load()) return;
  hasProgress = false;
  progressFunction.Release();
}

namespace harmonize_addon {

Napi::Value startHarmonizeWorker(const Napi::CallbackInfo& info, bool mainOnly) {
  const Napi::Env env = info.Env();
  if (info.Length() < 2 || !isObjectLike(info[0]) || !info[1].IsArray()) {
    throw Napi::TypeError::New(env, "expected (settings, tracks[, progressCallback])");
  }
  th::HarmonizeSettings settings = readHarmonizeSettings(info[0].As<Napi::Object>());
  std::vector<th::Track> tracks = readTracks(info[1].As<Napi::Array>());
  const Napi::Function callback = info.Length() >= 3 && info[2].IsFunction() ? info[2].As<Napi::Function>() : Napi::Function();

  auto worker = std::make_unique<HarmonizeWorker>(env, std::move(settings), std::move(tracks), callback, mainOnly);
  const Napi::Promise promise = worker->promise();
  worker->Queue();
  worker.release();  // the base deletes the worker once it has completed
  return promise;
}

}  // namespace harmonize_addon
