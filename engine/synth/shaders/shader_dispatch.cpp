#include "engine/synth/shaders/shader_dispatch.h"

namespace tessaro::audio_engine::synth {

const ShaderFunction shaderDispatchTable[kShaderKindCount] = {
    nullptr,                   // copy
    shaderPlayTrack,           // "playTrack"
    shaderMetronome,           // "metronome"
    shaderNoise,               // "noise"
    shaderMixdown,             // "#mixdown"
    shaderFft,                 // "FT"
    shaderIfft,                // "iFT"
    shaderEq,                  // "EQ"
    shaderMergeOut,            // "MERGE_OUT"
    shaderEqDelay,             // "EQ-DELAY"
    shaderFlangerDelay,        // "flanger-delay"
    shaderVoiceOverSidechain,  // "VOICE_OVER_SIDECHAIN"
    shaderVst,                 // "VST"
};

}  // namespace tessaro::audio_engine::synth
