/*
 * Holds the table of kind names and finds a message's name in it by the variant index.
 */
#include "engine/protocol/messages/message.h"

namespace tessaro::audio_engine::host {

// Must follow the order of the alternatives in Message: entry 6, "play", belongs to Play. Surplus
// names fail to compile, but a missing one would leave an empty name at the end.
const std::string_view kindNames[kindCount] = {
    "hello",          "loadProject",     "applyRecords",      "render",          "renderAck",
    "cancel",         "play",            "pause",             "stop",            "seek",
    "setLoop",        "override",        "releaseOverride",   "mute",            "solo",
    "skipAutomation", "stemSolos",       "outputVolume",      "crossfader",      "metronome",
    "preview",        "subscribeTelemetry", "listDevices",    "setOutputDevice", "automaticVolume",
    "plugin",         "previewMode",     "waveform",          "decode",          "previewLoad",
    "previewPlay",    "previewPause",    "previewSkip",       "previewUnload",   "stemsConfig",
    "stemsSeparate",  "stemsCancel",     "stemsClear",        "stemsPrepare",    "sourceIndex",
    "memory",         "profile",         "reports",           "streamingSession",
};

// A variant without a value has the index variant_npos, far outside the table.
std::string_view kindName(const Message& message) { return kindNames[message.index()]; }

}  // namespace tessaro::audio_engine::host
