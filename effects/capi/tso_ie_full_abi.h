/*
 * Fixes the binary contract by which a separately built module drives the effects library. A
 * caller obtains the table, picks an entry by slot number, casts it to the matching function type
 * and calls it, passing the engine or playback handle that a create entry returned. Answers come
 * back as return values, through out pointers and caller-owned records, or as text handed to a
 * callback with its context. Work started asynchronously yields a ticket that a wait entry or a
 * completion callback refers to. The compiler does not check that a slot and a type belong
 * together, so number, signature and record layout have to change in step on both sides.
 */
#ifndef TSO_IE_FULL_ABI_H
#define TSO_IE_FULL_ABI_H
/* The effects C entry table: one process-wide record of 576 bytes (version 1, block frames 2048,
 * then 71 function pointers in slot order), handed out by tsoIeGetFullAbi. Callers cast a slot to
 * the entry's type below. Text is zero-terminated UTF-8; flags and results are 32-bit, 1 or 0. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Left incomplete on purpose of the interface: callers can hold a pointer but cannot look inside
// or take its size, so the engine's layout may change without rebuilding them.
typedef struct TsoIeFullEngine TsoIeFullEngine;
typedef struct TsoIeFullPlayback TsoIeFullPlayback;
// A neutral type for storage. C allows a function pointer to be converted to another function type
// and back, but calling it through a type that does not match is undefined, so cast before the
// call.
typedef void (*TsoIeFullEntry)(void);

enum {
  TSO_IE_FULL_VERSION = 1,
  TSO_IE_FULL_BLOCK_FRAMES = 2048,
  // One more than the highest slot, 70. Adding a slot means raising this too, which lengthens the
  // record that callers were compiled against.
  TSO_IE_FULL_ENTRY_COUNT = 71,
  // An id in dashed form has 32 hex digits and 4 dashes, 36 characters, plus the closing zero.
  TSO_IE_FULL_ID_BYTES = 37
};

// The two 32-bit fields fill 8 bytes, so the pointers start aligned with no gap. With 8-byte
// pointers slot n lies at byte 8 + 8n: slot 4 is at 40, and the end is 8 + 71 * 8 = 576.
typedef struct TsoIeFullAbi {
  uint32_t version;
  uint32_t blockFrames;
  TsoIeFullEntry entries[TSO_IE_FULL_ENTRY_COUNT];
} TsoIeFullAbi;

/* Slots, in table order. */
enum TsoIeFullSlot {
  // Each slot spells out its number because it is an index into entries that callers compile in.
  // Renumbering one makes a caller built earlier reach a different function.
  TSO_IE_FULL_INITIALIZE_LOG = 0,
  TSO_IE_FULL_SET_MULTI_EFFECT = 1,
  TSO_IE_FULL_HANDLE_EVENTS = 2,
  TSO_IE_FULL_EXIT_PROCESS_NOW = 3,
  TSO_IE_FULL_CREATE_ENGINE = 4,
  TSO_IE_FULL_DESTROY_ENGINE = 5,
  TSO_IE_FULL_SUPPLY_PARAMETER_CHANGED_CALLBACK = 6,
  TSO_IE_FULL_RESET = 7,
  TSO_IE_FULL_RESET_PROCESSING = 8,
  TSO_IE_FULL_SET_OFFLINE_RENDER = 9,
  TSO_IE_FULL_LOAD_MULTI_EFFECT = 10,
  TSO_IE_FULL_REMOVE_MULTI_EFFECT = 11,
  TSO_IE_FULL_SET_MULTI_EFFECT_PARAMETERS = 12,
  TSO_IE_FULL_GET_MULTI_EFFECT_INSTANCES = 13,
  TSO_IE_FULL_SET_PARAMETERS = 14,
  TSO_IE_FULL_INITIALIZE_PROCESS_AUDIO = 16,
  TSO_IE_FULL_PROCESS_AUDIO = 17,
  TSO_IE_FULL_PROCESS_LOOPCLOUD_AUDIO = 18,
  TSO_IE_FULL_HANDLE_EVENTS_POLL = 19,
  TSO_IE_FULL_SET_MULTI_EFFECT_SKIP_BYPASSED = 20,
  TSO_IE_FULL_SET_BACKGROUND_BYPASS_PROCESSING = 21,
  TSO_IE_FULL_SET_LANE_THREADS = 22,
  TSO_IE_FULL_PROCESS_AUDIO_BATCH = 23,
  TSO_IE_FULL_PROCESS_AUDIO_ASYNC = 24,
  TSO_IE_FULL_WAIT_PROCESS_AUDIO = 25,
  TSO_IE_FULL_PROCESS_AUDIO_BATCH_ASYNC = 26,
  TSO_IE_FULL_WAIT_PROCESS_AUDIO_BATCH = 27,
  TSO_IE_FULL_QUEUE_PROCESS_AUDIO_BATCH = 28,
  TSO_IE_FULL_WAIT_QUEUED_PROCESS_AUDIO_BATCH = 29,
  TSO_IE_FULL_INITIALIZE_MIXER = 30,
  TSO_IE_FULL_INITIALIZE_MASTER_LATENCY = 31,
  TSO_IE_FULL_PROCESS_AUDIO_ASYNC_INITIALIZE_NEXT = 32,
  TSO_IE_FULL_WAIT_PROCESS_AUDIO_LATENCY = 33,
  TSO_IE_FULL_QUEUE_PROCESS_AUDIO_BATCH_MIXER = 34,
  TSO_IE_FULL_WAIT_QUEUED_PROCESS_AUDIO_BATCH_MIXER = 35,
  TSO_IE_FULL_SET_MAX_BLOCK_SIZE = 36,
  TSO_IE_FULL_PREPARE_LANES = 37,
  TSO_IE_FULL_ENTER_LANE = 38,
  TSO_IE_FULL_EXIT_LANE = 39,
  TSO_IE_FULL_GET_LANE_REFUSED_ENTRIES = 40,
  // Fills the gap between 14 and 16 above, in spite of its place in the list. Without its explicit
  // number it would follow 40 and become 41, which is already the scanner directory's slot.
  TSO_IE_FULL_ENABLE_PLUGIN_PROCESSING = 15,
  TSO_IE_FULL_SET_PLUGIN_SCANNER_DIRECTORY = 41,
  TSO_IE_FULL_LOAD_PLUGIN_ASYNC = 42,
  TSO_IE_FULL_LOAD_PLUGIN = 43,
  TSO_IE_FULL_REMOVE_PLUGIN = 44,
  TSO_IE_FULL_SET_PLUGIN_GUI_VISIBILITY = 45,
  TSO_IE_FULL_TOGGLE_PLUGIN_GUI_VISIBILITY = 46,
  TSO_IE_FULL_GET_PLUGIN_GUI_VISIBILITY = 47,
  TSO_IE_FULL_HIDE_ALL_PLUGIN_GUIS = 48,
  TSO_IE_FULL_RESTORE_PLUGIN_GUI_VISIBILITY = 49,
  TSO_IE_FULL_GET_PLUGIN_STATE = 50,
  TSO_IE_FULL_SET_PLUGIN_STATE = 51,
  TSO_IE_FULL_GET_PARAMETER_LAYOUT = 52,
  TSO_IE_FULL_GET_PARAMETER_VALUE_AS_TEXT = 53,
  TSO_IE_FULL_GET_PARAMETER_VALUE = 54,
  TSO_IE_FULL_SET_MULTI_EFFECT_PRESET = 55,
  TSO_IE_FULL_OPEN_LOOPCLOUD = 56,
  TSO_IE_FULL_SET_LOOPCLOUD_VOLUME = 57,
  TSO_IE_FULL_CREATE_PLAYBACK = 58,
  TSO_IE_FULL_DESTROY_PLAYBACK = 59,
  TSO_IE_FULL_START_PLAYBACK = 60,
  TSO_IE_FULL_STOP_PLAYBACK = 61,
  TSO_IE_FULL_GET_PLAYBACK_DEVICES = 62,
  TSO_IE_FULL_GET_PLAYBACK_STATUS = 63,
  TSO_IE_FULL_START_PLUGIN_HOST = 64,
  TSO_IE_FULL_SUPPLY_PLUGIN_HOST_EVENT_CALLBACK = 65,
  TSO_IE_FULL_RESTART_PLUGIN_HOST = 66,
  TSO_IE_FULL_GET_PLUGIN_HOST_STATUS = 67,
  TSO_IE_FULL_SET_PLUGIN_HOST_WORKGROUP = 68,
  TSO_IE_FULL_BRING_PLUGIN_EDITORS_TO_FRONT = 69,
  TSO_IE_FULL_SET_PLUGIN_EDITORS_HIDDEN = 70
};

/* The transport of a block; the last 16 bytes are the caller's. */
typedef struct TsoIeFullPlayhead {
  double bpm;
  int64_t timeInSamples;
  double beatPosition;
  // Three 8-byte fields and these 16 bytes make 40. Dropping them would shift every field that
  // follows the playhead inside a lane job.
  uint8_t unread[16];
} TsoIeFullPlayhead;

// Three pointers and a float take 28 bytes, and alignment rounds the record up to 32 with 8-byte
// pointers. Arrays of changes are stepped through at that stride, so a caller in another language
// has to reproduce the tail gap.
typedef struct TsoIeFullParameterChange {
  const char* parameterId;
  const char* parameterName;
  const char* pluginId; /* null: a built-in parameter of the lane */
  float value;
} TsoIeFullParameterChange;

// The order differs between the two pairs: the compressor gives reduction before output, the
// limiter output before reduction. All four are floats, so a mix-up would compile without
// complaint.
typedef struct TsoIeFullProcessAudioResult {
  float trackCompressorReductionGain;
  float trackCompressorOutputGain;
  float limiterOutputGain;
  float limiterReductionGain;
} TsoIeFullProcessAudioResult;

// Gathers what a single-lane call takes as separate arguments, so a batch can be passed as one
// array. With 8-byte pointers the playhead starts at byte 24, after a 4-byte gap behind lane, and
// the whole record is 80 bytes. It points at the audio instead of holding it, so the buffers must
// outlive the processing.
typedef struct TsoIeFullLaneJob {
  int32_t lane;
  float* left;  /* 2048 frames, processed in place */
  float* right;
  TsoIeFullPlayhead audioPlayhead;
  // A job cleared to zero has a null pointer here and a count of 0, which is how the tests
  // describe a block without parameter changes.
  const TsoIeFullParameterChange* parameterChanges;
  int32_t parameterChangeCount;
} TsoIeFullLaneJob;

// The context is the caller's own pointer handed back, which lets a plain C function reach its
// state. The tests pass a string or a vector and copy the text during the call instead of keeping
// the pointer.
typedef void (*TsoIeFullTextCallback)(void* context, const char* text);
// Here parameterName comes before parameterId, the reverse of their order in
// TsoIeFullParameterChange. Both are plain text pointers, so swapping them goes unnoticed by the
// compiler.
typedef void (*TsoIeFullParameterChangedCallback)(void* context, int32_t lane, const char* pluginId,
                                                   const char* parameterName, const char* parameterId, float value);

typedef int32_t (*TsoIeFullInitializeLogFn)(const char* path, int32_t level, int32_t linesKept, int32_t toConsole,
                                            int32_t toFile);
typedef void (*TsoIeFullSetMultiEffectFn)(const char* path);
typedef void (*TsoIeFullHandleEventsFn)(void);
typedef void (*TsoIeFullExitProcessNowFn)(int32_t code);
// The returned handle is what the engine entries take as their first argument, and it ends with
// the destroy entry. The test fixture checks it for null before using it.
typedef TsoIeFullEngine* (*TsoIeFullCreateEngineFn)(void);
typedef void (*TsoIeFullDestroyEngineFn)(TsoIeFullEngine* engine);
typedef void (*TsoIeFullSupplyParameterChangedCallbackFn)(TsoIeFullEngine* engine,
                                                          TsoIeFullParameterChangedCallback callback, void* context);
typedef void (*TsoIeFullResetFn)(TsoIeFullEngine* engine);
typedef void (*TsoIeFullResetProcessingFn)(TsoIeFullEngine* engine, int32_t lane);
// Answers the flag as the engine holds it after the call: 1 on, 0 off.
typedef int32_t (*TsoIeFullSetOfflineRenderFn)(TsoIeFullEngine* engine, int32_t flag);
// idOut comes without a size, so the buffer's length is a matter of agreement: a dashed id with
// its closing zero takes TSO_IE_FULL_ID_BYTES.
typedef int32_t (*TsoIeFullLoadMultiEffectFn)(TsoIeFullEngine* engine, int32_t lane, const void* data, int32_t size,
                                              const char* id, char* idOut);
typedef int32_t (*TsoIeFullRemoveMultiEffectFn)(TsoIeFullEngine* engine, int32_t lane, const char* id);
// indices and values are parallel arrays of count items. The indices are texts, not numbers: "0"
// and "8" with 0.25 and 1.0 and a count of 2 address macros 0 and 8. The values are doubles,
// unlike the float in a parameter change.
typedef int32_t (*TsoIeFullSetMultiEffectParametersFn)(TsoIeFullEngine* engine, int32_t lane, const char* id,
                                                       const char* const* indices, const double* values,
                                                       int32_t count);
typedef int32_t (*TsoIeFullGetMultiEffectInstancesFn)(TsoIeFullEngine* engine, int32_t lane, char* idsOut,
                                                      int32_t capacity);
typedef int32_t (*TsoIeFullSetMultiEffectSkipBypassedFn)(TsoIeFullEngine* engine, int32_t lane, const char* id,
                                                         int32_t flag);
typedef void (*TsoIeFullSetBackgroundBypassProcessingFn)(int32_t flag);
typedef int32_t (*TsoIeFullSetMultiEffectPresetFn)(TsoIeFullEngine* engine, int32_t lane, const char* id,
                                                   const void* data, int32_t size);

typedef void (*TsoIeFullSetParametersFn)(TsoIeFullEngine* engine, int32_t lane,
                                         const TsoIeFullParameterChange* changes, int32_t count);
// Returns nothing, so both latencies come through the pointers. The separate mixer and master
// latency types below split this up, and there the return value is used as well.
typedef void (*TsoIeFullInitializeProcessAudioFn)(TsoIeFullEngine* engine, int32_t masterLane, int32_t* mixerLatency,
                                                  int32_t* masterLatency);
typedef void (*TsoIeFullProcessAudioFn)(TsoIeFullEngine* engine, int32_t lane, float* left, float* right,
                                        const TsoIeFullPlayhead* playhead, TsoIeFullProcessAudioResult* result);
typedef void (*TsoIeFullProcessLoopcloudAudioFn)(TsoIeFullEngine* engine, float* left, float* right,
                                                 const TsoIeFullPlayhead* playhead);
typedef int32_t (*TsoIeFullSetLaneThreadsFn)(TsoIeFullEngine* engine, int32_t count);
// The const covers the job records, not the samples they point at: left and right are still
// written in place.
typedef int32_t (*TsoIeFullProcessAudioBatchFn)(TsoIeFullEngine* engine, const TsoIeFullLaneJob* jobs, int32_t count,
                                                TsoIeFullProcessAudioResult* results);
// Takes no engine, like the background bypass and scanner directory types, so the setting cannot
// be given for one engine alone.
typedef void (*TsoIeFullSetMaxBlockSizeFn)(int32_t frames);
typedef int32_t (*TsoIeFullPrepareLanesFn)(TsoIeFullEngine* engine, const int32_t* lanes, int32_t count);
// Entering has a result and leaving has none, so this return value is the place to learn whether
// the lane was entered.
typedef int32_t (*TsoIeFullEnterLaneFn)(TsoIeFullEngine* engine, int32_t lane);
typedef void (*TsoIeFullExitLaneFn)(TsoIeFullEngine* engine, int32_t lane);
typedef int32_t (*TsoIeFullGetLaneRefusedEntriesFn)(TsoIeFullEngine* engine, int32_t lane);

// Returns a ticket in place of the result, which is collected by the wait type below. As the audio
// is processed in place, the buffers have to stay valid and untouched until that wait is over.
typedef uint32_t (*TsoIeFullProcessAudioAsyncFn)(TsoIeFullEngine* engine, const TsoIeFullLaneJob* job);
typedef int32_t (*TsoIeFullWaitProcessAudioFn)(TsoIeFullEngine* engine, uint32_t ticket,
                                               TsoIeFullProcessAudioResult* result);
// One ticket stands for the whole batch. The results array is supplied at the wait, not here.
typedef uint32_t (*TsoIeFullProcessAudioBatchAsyncFn)(TsoIeFullEngine* engine, const TsoIeFullLaneJob* jobs,
                                                      int32_t count);
typedef int32_t (*TsoIeFullWaitProcessAudioBatchFn)(TsoIeFullEngine* engine, uint32_t ticket,
                                                    TsoIeFullProcessAudioResult* results, int32_t count);
typedef uint32_t (*TsoIeFullQueueProcessAudioBatchFn)(TsoIeFullEngine* engine, const TsoIeFullLaneJob* jobs,
                                                      int32_t count, int32_t masterLane);
// hasLatency is reported apart from the two numbers, so a latency of 0 can be told from no latency
// at all.
typedef int32_t (*TsoIeFullWaitQueuedProcessAudioBatchFn)(TsoIeFullEngine* engine, uint32_t ticket,
                                                          TsoIeFullProcessAudioResult* results, int32_t count,
                                                          int32_t* hasLatency, int32_t* mixerLatency,
                                                          int32_t* masterLatency);
typedef int32_t (*TsoIeFullInitializeMixerFn)(TsoIeFullEngine* engine, int32_t masterLane, int32_t* mixerLatency);
typedef int32_t (*TsoIeFullInitializeMasterLatencyFn)(TsoIeFullEngine* engine, int32_t masterLane);
typedef int32_t (*TsoIeFullWaitProcessAudioLatencyFn)(TsoIeFullEngine* engine, uint32_t ticket,
                                                      TsoIeFullProcessAudioResult* result, int32_t* hasLatency,
                                                      int32_t* latency);
// Has one out pointer fewer than the queued wait above, because no master latency is reported. The
// two types are not interchangeable, and using the wrong one for a slot is undefined behaviour.
typedef int32_t (*TsoIeFullWaitQueuedProcessAudioBatchMixerFn)(TsoIeFullEngine* engine, uint32_t ticket,
                                                               TsoIeFullProcessAudioResult* results, int32_t count,
                                                               int32_t* hasLatency, int32_t* mixerLatency);

/* The device's pull: up to frames frames into both buffers, returning how many were written. */
typedef int32_t (*TsoIeFullPlaybackPullCallback)(void* context, float* left, float* right, int32_t frames);
/* 0 started, 1 stopped, 2 error (text), 3 device list changed. */
typedef void (*TsoIeFullPlaybackStatusCallback)(void* context, int32_t code, const char* text);

typedef struct TsoIeFullPlaybackStatus {
  int32_t state;
  int32_t bufferSize;
  double sampleRate;
  double outputLatency;
  uint32_t underruns;
  // The doubles give the record 8-byte alignment, so these 4 bytes would exist anyway. Naming them
  // keeps the 32-byte size visible to callers that declare the record by hand.
  uint32_t padding;
} TsoIeFullPlaybackStatus;

// Both callbacks are given at creation, each with its own context, and the start type takes device
// names only. The contexts therefore have to live as long as the playback can still call back.
typedef TsoIeFullPlayback* (*TsoIeFullCreatePlaybackFn)(TsoIeFullPlaybackPullCallback pull, void* pullContext,
                                                        TsoIeFullPlaybackStatusCallback status, void* statusContext);
typedef void (*TsoIeFullDestroyPlaybackFn)(TsoIeFullPlayback* playback);
typedef int32_t (*TsoIeFullStartPlaybackFn)(TsoIeFullPlayback* playback, const char* deviceType,
                                            const char* inputName, const char* outputName);
typedef void (*TsoIeFullStopPlaybackFn)(TsoIeFullPlayback* playback);
typedef int32_t (*TsoIeFullGetPlaybackDevicesFn)(TsoIeFullPlayback* playback, int32_t kind,
                                                 TsoIeFullTextCallback callback, void* context);
typedef void (*TsoIeFullGetPlaybackStatusFn)(TsoIeFullPlayback* playback, TsoIeFullPlaybackStatus* status);

// Laid out without hidden gaps: six 32-bit fields take 24 bytes, so the 64-bit counters start
// aligned. The reason text begins at byte 76 and ends at 332, and the last field rounds the record
// to 336.
typedef struct TsoIeFullPluginHostStatus {
  int32_t state;
  int32_t epoch;
  int32_t pid;
  int32_t crashes;
  int32_t workgroupRequestsServed;
  int32_t workgroupJoins;
  uint64_t offlineDryBlocks;
  uint64_t liveLateBlocks;
  uint64_t liveHelperDryBlocks;
  uint64_t liveNoFreeCellBlocks;
  double longestCatchUpWaitMs;
  int64_t lastRestartUnixMs;
  int32_t lastRestartKind;
  // Stored in the record instead of behind a pointer, so the caller's copy stays readable after
  // the call. With its closing zero it has room for 255 bytes of text.
  char lastRestartReason[256];
  int32_t padding;
} TsoIeFullPluginHostStatus;

// The callback carries text about the outcome. The test fixture expects a result of 1 and prints
// that text when it gets something else.
typedef int32_t (*TsoIeFullStartPluginHostFn)(TsoIeFullEngine* engine, const char* path,
                                              TsoIeFullTextCallback callback, void* context);
// The test fixture registers this before it starts the host, so events raised during the start can
// be kept too. The context must stay valid while events may still arrive.
typedef void (*TsoIeFullSupplyPluginHostEventCallbackFn)(TsoIeFullEngine* engine, TsoIeFullTextCallback callback,
                                                         void* context);
typedef int32_t (*TsoIeFullRestartPluginHostFn)(TsoIeFullEngine* engine);
// The buffer is untyped, so size tells how much room it has. The fixture clears a
// TsoIeFullPluginHostStatus first and passes its sizeof.
typedef void (*TsoIeFullGetPluginHostStatusFn)(TsoIeFullEngine* engine, void* buffer, int32_t size);
typedef void (*TsoIeFullSetPluginHostWorkgroupFn)(TsoIeFullEngine* engine, void* workgroup);

// Fields a caller does not know may stay null or 0: the tests set the name, the format, isEffect
// and the saved XML, and leave the file to that XML. The record merely points at its texts, which
// is why the tests keep the XML string beside it. Alignment adds 4 bytes after uniqueId and after
// isEffect, for 72 in all with 8-byte pointers.
typedef struct TsoIeFullPluginDescription {
  const char* name;
  const char* formatName;
  const char* manufacturer;
  const char* version;
  const char* fileOrIdentifier;
  int32_t uniqueId;
  const char* descriptiveName;
  int32_t isEffect;
  const char* savedDescription; /* the plug-in's saved XML description, tried when it is not listed */
} TsoIeFullPluginDescription;

// The ticket is the one the asynchronous load returned, so a single callback and context can serve
// several loads at once.
typedef void (*TsoIeFullLoadCompletionCallback)(void* context, uint32_t ticket, const char* result);

// The fixture calls this after each load, with the id taken from the load's reply, to switch the
// plug-in on.
typedef int32_t (*TsoIeFullEnablePluginProcessingFn)(TsoIeFullEngine* engine, int32_t lane, const char* pluginId,
                                                     int32_t enabled);
// The fixture sets a folder of its own before creating the engine and passes null after destroying
// it, so its list does not carry over to other tests.
typedef void (*TsoIeFullSetPluginScannerDirectoryFn)(const char* directory);
typedef uint32_t (*TsoIeFullLoadPluginAsyncFn)(TsoIeFullEngine* engine, int32_t lane,
                                               const TsoIeFullPluginDescription* description, const char* pluginId,
                                               TsoIeFullLoadCompletionCallback callback, void* context);
// The callback's text depends on the result: on 1 it is JSON whose pluginId names the loaded
// plug-in, otherwise the tests report it as the failure. They pass null as pluginId and read the
// id from that reply.
typedef int32_t (*TsoIeFullLoadPluginFn)(TsoIeFullEngine* engine, int32_t lane,
                                         const TsoIeFullPluginDescription* description, const char* pluginId,
                                         TsoIeFullTextCallback callback, void* context);
typedef int32_t (*TsoIeFullRemovePluginFn)(TsoIeFullEngine* engine, int32_t lane, const char* pluginId);
typedef int32_t (*TsoIeFullGetPluginStateFn)(TsoIeFullEngine* engine, int32_t lane, const char* pluginId,
                                             TsoIeFullTextCallback callback, void* context);
// The state goes in as zero-terminated text with no length, so it cannot hold raw bytes that
// include a zero.
typedef int32_t (*TsoIeFullSetPluginStateFn)(TsoIeFullEngine* engine, int32_t lane, const char* pluginId,
                                             const char* state);
typedef int32_t (*TsoIeFullOpenLoopcloudFn)(TsoIeFullEngine* engine, TsoIeFullTextCallback callback, void* context);
typedef void (*TsoIeFullSetLoopcloudVolumeFn)(TsoIeFullEngine* engine, float gain);

typedef int32_t (*TsoIeFullSetPluginGuiVisibilityFn)(TsoIeFullEngine* engine, int32_t lane, const char* pluginId,
                                                     int32_t visibility);
typedef int32_t (*TsoIeFullTogglePluginGuiVisibilityFn)(TsoIeFullEngine* engine, int32_t lane, const char* pluginId);
typedef int32_t (*TsoIeFullGetPluginGuiVisibilityFn)(TsoIeFullEngine* engine, int32_t lane, const char* pluginId);
typedef void (*TsoIeFullHideAllPluginGuisFn)(TsoIeFullEngine* engine);
typedef void (*TsoIeFullRestorePluginGuiVisibilityFn)(TsoIeFullEngine* engine, int32_t lane);
typedef int32_t (*TsoIeFullGetParameterLayoutFn)(TsoIeFullEngine* engine, int32_t lane, int32_t kind,
                                                 const char* pluginId, TsoIeFullTextCallback callback, void* context);
typedef int32_t (*TsoIeFullGetParameterValueAsTextFn)(TsoIeFullEngine* engine, int32_t lane, const char* pluginId,
                                                      const char* parameterId, TsoIeFullTextCallback callback,
                                                      void* context);
// The value comes through a pointer so that the return value stays free for the outcome. A
// parameter value of 0 would otherwise look like a failure.
typedef int32_t (*TsoIeFullGetParameterValueFn)(TsoIeFullEngine* engine, int32_t lane, const char* pluginId,
                                                const char* parameterId, float* value);
typedef void (*TsoIeFullBringPluginEditorsToFrontFn)(TsoIeFullEngine* engine);
// Takes no lane or plug-in id, so the flag addresses the editors of the whole engine, unlike the
// visibility type above that names one plug-in.
typedef void (*TsoIeFullSetPluginEditorsHiddenFn)(TsoIeFullEngine* engine, int32_t hidden);

#ifdef __cplusplus
}
#endif

#endif
