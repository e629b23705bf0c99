/*
 * Turns one plug-in load into a promise that settles at most once. A PendingLoad holds the
 * deferred, and the engine's completion shares its ownership, while the instance's list holds only
 * weak pointers and so never prolongs a load. An immediate answer resolves the promise directly. A
 * later one goes through complete(), on the message thread, and so does abandon(); the settled
 * flag makes the first of them win.
 */
#include "effects/js/fxrack/async_plugin_load.h"

#include <juce_events/juce_events.h>

#include "effects/foundation/logging/logger.h"
#include "effects/js/addon_environments.h"
#include "effects/js/fxrack_async_worker.h"
#include "effects/js/fxrack_models.h"

namespace tessaro::fxjs {
namespace {

using Report = LoggingCompletionReport;

struct PendingLoad : PendingPluginLoad {
  PendingLoad(Napi::Env env_, juce::PluginDescription description_)
      : env(env_), deferred(Napi::Promise::Deferred::New(env_)), description(std::move(description_)) {}

  // The reason must not be empty: settleWith() tells failure from success by errorMessage alone,
  // so an empty text would resolve the promise.
  void abandon(const juce::String& reason) noexcept override {
    LoadPluginResult abandoned;
    abandoned.errorMessage = reason;
    complete(abandoned);
  }
  bool hasSettled() const noexcept override { return settled; }

  // The promise is rejected with a plain string, not an Error object, so a JavaScript handler
  // finds no message property on it.
  void handleError(const juce::String& message) {
    TSO_LOG(LogLevel::Error, message);
    deferred.Reject(Napi::String::New(env, message.toStdString()));
  }

  void settleWith(const LoadPluginResult& result) {
    if (!result.errorMessage.isEmpty()) {
      const std::unique_ptr<juce::XmlElement> xml = description.createXml();
      handleError("Loading plugin failed with error; " + result.errorMessage + " (" +
                  (xml != nullptr ? xml->toString() : juce::String()) + ")");
      return;
    }
    TSO_LOG(LogLevel::Debug, "Plugin created: " + result.pluginId.value_or(juce::Uuid::null()).toDashedString());
    deferred.Resolve(FxrackModels::toNapiLoadPluginResult(Napi::Object::New(env), result));
  }

  // On the JavaScript thread; nothing escapes, and nothing runs once the add-on shuts down or the
  // promise's environment (a worker's) has ended. A promise settles once: by its load's answer, or
  // rejected when its instance goes first.
  void complete(const LoadPluginResult& result) noexcept {
    if (settled || Report::shutdownBegun() || !environmentIsLive(env)) return;
    // Set before any JavaScript value is made, so a second completion or a later abandon() returns
    // at the check above.
    settled = true;
    try {
      Napi::HandleScope scope(env);
      settleWith(result);
    } catch (const Napi::Error& error) {
      Report::napiError("PendingLoad::complete", error.Message());
    } catch (const std::exception& error) {
      Report::nativeException("PendingLoad::complete", error.what());
    } catch (...) {
      Report::unknownException("PendingLoad::complete");
    }
  }

  Napi::Env env;
  Napi::Promise::Deferred deferred;
  // An own copy, because the caller's reference need not outlive the call; it is read again for
  // the error text.
  const juce::PluginDescription description;
  bool settled = false;
};

}  // namespace

Napi::Promise loadPluginBehindPromise(Napi::Env env, FxrackEngine& engine, std::size_t lane,
                                      const juce::PluginDescription& description, std::optional<juce::Uuid> id,
                                      PendingLoads& pendingLoads) {
  auto pending = std::make_shared<PendingLoad>(env, description);
  if (description.pluginFormatName == "AudioUnit")
    TSO_LOG(LogLevel::Fatal, "Audio Units cannot be loaded from a background thread!");
  TSO_LOG(LogLevel::Debug, "Start loading plugin async: " + description.createIdentifierString() + " (" +
                               (id ? id->toDashedString() : juce::String("-")) + ")");
  const std::optional<LoadPluginResult> atOnce =
      engine.loadPluginAsync(lane, description, id, [pending](LoadPluginResult result) {
        // The completion may arrive on another thread, where no JavaScript value may be touched;
        // the result then travels by message.
        if (juce::MessageManager::existsAndIsCurrentThread()) {
          pending->complete(result);
          return;
        }
        juce::MessageManager::callAsync([pending, result = std::move(result)] { pending->complete(result); });
      });
  // Answered at once (an error too): the promise resolves with the result object.
  if (atOnce) {
    pending->settled = true;
    pending->deferred.Resolve(FxrackModels::toNapiLoadPluginResult(Napi::Object::New(env), *atOnce));
  } else if (!pending->settled) {
    // Pruning here bounds the list by the loads still waiting: of one settled, one forgotten and
    // one waiting entry, only the last stays before the new one is added.
    std::erase_if(pendingLoads, [](const std::weak_ptr<PendingPluginLoad>& kept) {
      const std::shared_ptr<PendingPluginLoad> load = kept.lock();
      return load == nullptr || load->hasSettled();
    });
    pendingLoads.push_back(pending);
  }
  return pending->deferred.Promise();
}

}  // namespace tessaro::fxjs
