#include "harmonize-addon/js/synchronous_progress.h"

#include "harmonize-addon/js/record_conversion.h"

namespace harmonize_addon {

void SynchronousProgress::operator()(const tso::harmonize::ProgressReport& report) const {
  // A long search reports many times within one call; each report's handles end with it.
  const Napi::HandleScope scope(env_);
  callback_.Call(env_.Undefined(), {progressToJs(env_, report)});
}

}  // namespace harmonize_addon
