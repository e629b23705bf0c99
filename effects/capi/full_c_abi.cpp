/*
 * Builds the table of function pointers through which C callers reach the engine, and holds the
 * entries that need no engine: starting the log, setting the multi-effect path, running pending
 * messages and ending the process. The functions are stored under one generic pointer type, so a
 * caller has to pick the slot by its constant and cast the pointer back to the function's real
 * signature. fullAbi builds the table on its first call and hands out the same one from then on.
 */
#include "effects/capi/full_c_abi.h"

#include <unistd.h>

#include <cstdio>

#include <juce_events/juce_events.h>

#include "effects/capi/playback_entries.h"
#include "effects/capi/tso_ie_full_engine.h"
#include "effects/foundation/settings/path_setting.h"
#include "effects/foundation/text/outside_text.h"
#include "effects/lanes/multieffect/multi_effect_module.h"

namespace juce {
// JUCE's dispatch of one system message (juce_events); false when none was pending.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace tessaro::capi {
namespace {

std::int32_t initializeLog(const char* path, std::int32_t level, std::int32_t linesKept, std::int32_t toConsole,
                           std::int32_t toFile) {
  try {
    // A null path becomes an empty string because std::string cannot be built from a null pointer.
    // The line count is widened with its sign, so -1 turns into the largest 64-bit value.
    Logger::Initialize(path == nullptr ? std::string() : std::string(path), LogLevel(level),
                       std::uint64_t(std::int64_t(linesKept)), toConsole != 0, toFile != 0, false);
    return 1;
  } catch (const std::exception& failure) {
    // Written to stderr because the log that would normally take the message has just failed to
    // start.
    std::fprintf(stderr, "[fxrack_c] initializeLog failed: %s\n", failure.what());
    return 0;
  }
}

void setMultiEffect(const char* path) {
  guarded("setMultiEffect",
          [path] { multiEffectLibraryPath().set(pathFileOrMissing(textIn(path), "setMultiEffect")); });
}

void dispatchPending() {
  // Asks for the manager without creating one, so a call made before any exists does nothing.
  if (juce::MessageManager::getInstanceWithoutCreating() == nullptr) return;
  // Passing true makes the dispatch return false on an empty queue, which ends the loop. With
  // false it would wait for the next message and block the caller. Messages posted by a handler
  // during the loop are run in the same call.
  while (juce::dispatchNextMessageOnSystemQueue(true)) {
  }
}

// Both entries drain the same queue and differ only in the name they give to guarded.
void handleEvents() { guarded("handleEvents", dispatchPending); }
void handleEventsPoll() { guarded("handleEventsPoll", dispatchPending); }

// _exit runs no exit handlers or static destructors and does not flush the C streams, so output
// still buffered would be lost without the two flushes.
[[noreturn]] void exitProcessNow(std::int32_t code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

// Only the FxrackC carrier gets the function that acts on the flag. The other variant accepts the
// call and drops the value, so the slot can be called under either carrier.
void setBackgroundBypassFromFxrackC(std::int32_t flag) { setBackgroundBypassProcessing(flag != 0); }
void setBackgroundBypassIgnored(std::int32_t) {}

// Converting a function pointer to another function pointer type and back is allowed, but calling
// it through the generic type is not. Nothing here checks the signature, so changing an entry's
// parameters means changing its callers as well.
template <typename Function>
TsoIeFullEntry entry(Function* function) {
  return reinterpret_cast<TsoIeFullEntry>(function);
}

TsoIeFullAbi build(Carrier carrier) {
  // The thread that asks for the table first becomes JUCE's message thread. This also creates the
  // manager that dispatchPending looks for, so the first call belongs on the thread that will
  // handle events.
  juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
  // Value initialisation sets every slot to null, so one that is not assigned below reads as null
  // and not as garbage.
  TsoIeFullAbi table{};
  table.version = TSO_IE_FULL_VERSION;
  table.blockFrames = TSO_IE_FULL_BLOCK_FRAMES;
  TsoIeFullEntry* slots = table.entries;
  // Slots are addressed by constant, so the order of these lines does not matter. An entry without
  // its line here stays out of reach for callers of the table.
  slots[TSO_IE_FULL_INITIALIZE_LOG] = entry(&initializeLog);
  slots[TSO_IE_FULL_SET_MULTI_EFFECT] = entry(&setMultiEffect);
  slots[TSO_IE_FULL_HANDLE_EVENTS] = entry(&handleEvents);
  slots[TSO_IE_FULL_EXIT_PROCESS_NOW] = entry(&exitProcessNow);
  slots[TSO_IE_FULL_CREATE_ENGINE] = entry(&createEngine);
  slots[TSO_IE_FULL_DESTROY_ENGINE] = entry(&destroyEngine);
  slots[TSO_IE_FULL_SUPPLY_PARAMETER_CHANGED_CALLBACK] = entry(&supplyParameterChangedCallback);
  slots[TSO_IE_FULL_RESET] = entry(&reset);
  slots[TSO_IE_FULL_RESET_PROCESSING] = entry(&resetProcessing);
  slots[TSO_IE_FULL_SET_OFFLINE_RENDER] = entry(&setOfflineRender);
  slots[TSO_IE_FULL_LOAD_MULTI_EFFECT] = entry(&loadMultiEffect);
  slots[TSO_IE_FULL_REMOVE_MULTI_EFFECT] = entry(&removeMultiEffect);
  slots[TSO_IE_FULL_SET_MULTI_EFFECT_PARAMETERS] = entry(&setMultiEffectParameters);
  slots[TSO_IE_FULL_GET_MULTI_EFFECT_INSTANCES] = entry(&getMultiEffectInstances);
  slots[TSO_IE_FULL_HANDLE_EVENTS_POLL] = entry(&handleEventsPoll);
  slots[TSO_IE_FULL_SET_MULTI_EFFECT_SKIP_BYPASSED] = entry(&setMultiEffectSkipBypassed);
  // The choice is made once, while the table is built. Both branches have the same generic type,
  // which the conditional operator needs.
  slots[TSO_IE_FULL_SET_BACKGROUND_BYPASS_PROCESSING] =
      carrier == Carrier::FxrackC ? entry(&setBackgroundBypassFromFxrackC) : entry(&setBackgroundBypassIgnored);
  slots[TSO_IE_FULL_SET_MULTI_EFFECT_PRESET] = entry(&setMultiEffectPreset);
  slots[TSO_IE_FULL_SET_PARAMETERS] = entry(&setParameters);
  slots[TSO_IE_FULL_INITIALIZE_PROCESS_AUDIO] = entry(&initializeProcessAudio);
  slots[TSO_IE_FULL_PROCESS_AUDIO] = entry(&processAudio);
  slots[TSO_IE_FULL_PROCESS_LOOPCLOUD_AUDIO] = entry(&processLoopcloudAudio);
  slots[TSO_IE_FULL_SET_LANE_THREADS] = entry(&setLaneThreads);
  slots[TSO_IE_FULL_PROCESS_AUDIO_BATCH] = entry(&processAudioBatch);
  slots[TSO_IE_FULL_SET_MAX_BLOCK_SIZE] = entry(&setMaxBlockSize);
  slots[TSO_IE_FULL_PREPARE_LANES] = entry(&prepareLanes);
  slots[TSO_IE_FULL_ENTER_LANE] = entry(&enterLane);
  slots[TSO_IE_FULL_EXIT_LANE] = entry(&exitLane);
  slots[TSO_IE_FULL_GET_LANE_REFUSED_ENTRIES] = entry(&getLaneRefusedEntries);
  slots[TSO_IE_FULL_PROCESS_AUDIO_ASYNC] = entry(&processAudioAsync);
  slots[TSO_IE_FULL_WAIT_PROCESS_AUDIO] = entry(&waitProcessAudio);
  slots[TSO_IE_FULL_PROCESS_AUDIO_BATCH_ASYNC] = entry(&processAudioBatchAsync);
  slots[TSO_IE_FULL_WAIT_PROCESS_AUDIO_BATCH] = entry(&waitProcessAudioBatch);
  slots[TSO_IE_FULL_QUEUE_PROCESS_AUDIO_BATCH] = entry(&queueProcessAudioBatch);
  slots[TSO_IE_FULL_WAIT_QUEUED_PROCESS_AUDIO_BATCH] = entry(&waitQueuedProcessAudioBatch);
  slots[TSO_IE_FULL_INITIALIZE_MIXER] = entry(&initializeMixer);
  slots[TSO_IE_FULL_INITIALIZE_MASTER_LATENCY] = entry(&initializeMasterLatency);
  slots[TSO_IE_FULL_PROCESS_AUDIO_ASYNC_INITIALIZE_NEXT] = entry(&processAudioAsyncInitializeNext);
  slots[TSO_IE_FULL_WAIT_PROCESS_AUDIO_LATENCY] = entry(&waitProcessAudioLatency);
  slots[TSO_IE_FULL_QUEUE_PROCESS_AUDIO_BATCH_MIXER] = entry(&queueProcessAudioBatchMixer);
  slots[TSO_IE_FULL_WAIT_QUEUED_PROCESS_AUDIO_BATCH_MIXER] = entry(&waitQueuedProcessAudioBatchMixer);
  slots[TSO_IE_FULL_CREATE_PLAYBACK] = entry(&createPlayback);
  slots[TSO_IE_FULL_DESTROY_PLAYBACK] = entry(&destroyPlayback);
  slots[TSO_IE_FULL_START_PLAYBACK] = entry(&startPlayback);
  slots[TSO_IE_FULL_STOP_PLAYBACK] = entry(&stopPlayback);
  slots[TSO_IE_FULL_GET_PLAYBACK_DEVICES] = entry(&getPlaybackDevices);
  slots[TSO_IE_FULL_GET_PLAYBACK_STATUS] = entry(&getPlaybackStatus);
  slots[TSO_IE_FULL_ENABLE_PLUGIN_PROCESSING] = entry(&enablePluginProcessing);
  slots[TSO_IE_FULL_SET_PLUGIN_SCANNER_DIRECTORY] = entry(&setPluginScannerDirectory);
  slots[TSO_IE_FULL_LOAD_PLUGIN_ASYNC] = entry(&loadPluginAsync);
  slots[TSO_IE_FULL_LOAD_PLUGIN] = entry(&loadPlugin);
  slots[TSO_IE_FULL_REMOVE_PLUGIN] = entry(&removePlugin);
  slots[TSO_IE_FULL_GET_PLUGIN_STATE] = entry(&getPluginState);
  slots[TSO_IE_FULL_SET_PLUGIN_STATE] = entry(&setPluginState);
  slots[TSO_IE_FULL_OPEN_LOOPCLOUD] = entry(&openLoopcloud);
  slots[TSO_IE_FULL_SET_LOOPCLOUD_VOLUME] = entry(&setLoopcloudVolume);
  slots[TSO_IE_FULL_SET_PLUGIN_GUI_VISIBILITY] = entry(&setPluginGuiVisibility);
  slots[TSO_IE_FULL_TOGGLE_PLUGIN_GUI_VISIBILITY] = entry(&togglePluginGuiVisibility);
  slots[TSO_IE_FULL_GET_PLUGIN_GUI_VISIBILITY] = entry(&getPluginGuiVisibility);
  slots[TSO_IE_FULL_HIDE_ALL_PLUGIN_GUIS] = entry(&hideAllPluginGuis);
  slots[TSO_IE_FULL_RESTORE_PLUGIN_GUI_VISIBILITY] = entry(&restorePluginGuiVisibility);
  slots[TSO_IE_FULL_GET_PARAMETER_LAYOUT] = entry(&getParameterLayout);
  slots[TSO_IE_FULL_GET_PARAMETER_VALUE_AS_TEXT] = entry(&getParameterValueAsText);
  slots[TSO_IE_FULL_GET_PARAMETER_VALUE] = entry(&getParameterValue);
  slots[TSO_IE_FULL_BRING_PLUGIN_EDITORS_TO_FRONT] = entry(&bringPluginEditorsToFront);
  slots[TSO_IE_FULL_SET_PLUGIN_EDITORS_HIDDEN] = entry(&setPluginEditorsHidden);
  slots[TSO_IE_FULL_START_PLUGIN_HOST] = entry(&startPluginHost);
  slots[TSO_IE_FULL_SUPPLY_PLUGIN_HOST_EVENT_CALLBACK] = entry(&supplyPluginHostEventCallback);
  slots[TSO_IE_FULL_RESTART_PLUGIN_HOST] = entry(&restartPluginHost);
  slots[TSO_IE_FULL_GET_PLUGIN_HOST_STATUS] = entry(&getPluginHostStatus);
  slots[TSO_IE_FULL_SET_PLUGIN_HOST_WORKGROUP] = entry(&setPluginHostWorkgroup);
  return table;
}

}  // namespace

const TsoIeFullAbi* fullAbi(Carrier carrier) {
  // Initialised once, even when several threads arrive together. The carrier of the first call
  // decides the contents: a later call with another carrier gets the same table. The returned
  // pointer stays valid until the static is destroyed at exit, and the caller must not free it.
  static const TsoIeFullAbi table = build(carrier);
  return &table;
}

}  // namespace tessaro::capi
