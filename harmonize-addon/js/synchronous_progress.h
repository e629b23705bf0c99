#pragma once
#include <napi.h>

#include "harmonize-addon/engine/search/progress_report.h"

namespace harmonize_addon {

// The progress function of a synchronous call: each report becomes a progress object handed to the
// JavaScript callback inside the running call. An exception of the callback leaves as the Napi::Error
// that carries it.
class SynchronousProgress {
 public:
  SynchronousProgress(Napi::Env env, Napi::Function callback) : env_(env), callback_(callback) {}

  void operator()(const tso::harmonize::ProgressReport& report) const;

 private:
  Napi::Env env_;
  Napi::Function callback_;
};

}  // namespace harmonize_addon
