#include "engine/synth/shaders/shader_dispatch.h"

namespace tessaro::audio_engine::synth {

const ShaderFunction shaderDispatchTable[kShaderKindCount] = {
    nullptr,          // copy
    shaderPlayTrack,  // "playTrack"
    shaderMetronome,  // "metronome"
    shaderNoise,      // "noise"
    shaderMixdown,    // "#mixdown"
    nullptr,          // "FT"
    nullptr,          // "iFT"
    nullptr,          // "EQ"
    nullptr,          // "MERGE_OUT"
    nullptr,          // "EQ-DELAY"
    nullptr,          // "flanger-delay"
    nullptr,          // "VOICE_OVER_SIDECHAIN"
    shaderVst,        // "VST"
};

}  // namespace tessaro::audio_engine::synth
