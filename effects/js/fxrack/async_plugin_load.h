#pragma once
// A plug-in load behind a promise. The lane's plug-in group answers either at once or later through
// the completion, which reaches the JavaScript thread (the message thread) while it pumps
// handleEvents; the promise is settled there. No thread of the pool waits for the answer.
#include <memory>
#include <vector>

#include <napi.h>

#include "effects/engine/fxrack_engine.h"

namespace tessaro::fxjs {

// A load whose promise may not have settled yet, as its instance keeps it.
class PendingPluginLoad {
 public:
  virtual ~PendingPluginLoad() = default;
  // Rejects the promise with the reason, unless it has settled; on the JavaScript thread.
  virtual void abandon(const juce::String& reason) noexcept = 0;
  virtual bool hasSettled() const noexcept = 0;
};
using PendingLoads = std::vector<std::weak_ptr<PendingPluginLoad>>;

// Starts the load of the validated description and returns its promise: resolved with the load
// result object, or rejected with a text when the load fails later. A load that does not settle at
// once is added to `pending` (whose settled or forgotten loads are dropped on the way).
Napi::Promise loadPluginBehindPromise(Napi::Env env, FxrackEngine& engine, std::size_t lane,
                                      const juce::PluginDescription& description, std::optional<juce::Uuid> id,
                                      PendingLoads& pending);

}  // namespace tessaro::fxjs
