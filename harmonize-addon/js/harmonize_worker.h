#pragma once
// The promise-returning searches: the search runs on a thread of the runtime's worker pool and its
// progress reaches the JavaScript callback through a thread-safe function.
#include <napi.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "addon-common/environment_end.h"
#include "addon-common/safe_async_worker.h"
#include "harmonize-addon/engine/harmonize_result.h"
#include "harmonize-addon/engine/harmonize_settings.h"
#include "harmonize-addon/engine/search/progress_report.h"
#include "harmonize-addon/engine/track.h"

// One report travelling by value from the search to the JavaScript thread.
struct PostedProgress {
  tso::harmonize::ProgressReport report;
};

void deliverProgress(Napi::Env env, Napi::Function callback, std::nullptr_t* context, PostedProgress* posted);

using ProgressChannel = Napi::TypedThreadSafeFunction<std::nullptr_t, PostedProgress, deliverProgress>;

class HarmonizeWorker : public SafeAsyncWorker {
 public:
  HarmonizeWorker(Napi::Env env, tso::harmonize::HarmonizeSettings settings, std::vector<tso::harmonize::Track> tracks,
                  const Napi::Function& callback, bool mainOnly);
  ~HarmonizeWorker() override;

  Napi::Promise promise() const { return deferred.Promise(); }

 protected:
  void Execute() override;
  void OnOKSafe() override;
  void OnErrorSafe(const Napi::Error& error) override;

 private:
  void releaseProgress();
  void stopWithEnvironment();

  Napi::Promise::Deferred deferred;
  ProgressChannel progressFunction;
  bool hasProgress = false;
  tso::harmonize::HarmonizeSettings settings;
  std::vector<tso::harmonize::Track> tracks;
  bool mainOnly;
  std::vector<tso::harmonize::HarmonizeResult> results;
  // Set when the environment ends: the search returns at once, and nothing more reaches the
  // progress function, which the runtime frees with the environment.
  std::atomic<bool> environmentEnded{false};
  std::mutex progressMutex;
  std::optional<addon::EnvironmentEndWatch> environmentEnd;
};

namespace harmonize_addon {

// harmonizeAsync (mainOnly) and harmonizeVariationsAsync.
Napi::Value startHarmonizeWorker(const Napi::CallbackInfo& info, bool mainOnly);

}  // namespace harmonize_addon
