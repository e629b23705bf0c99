#pragma once
// The shader functions by kind. A pass calls the function of its group's kind for every entry:
// (engine, input line or null, output line, the group's shader description, note, seconds since
// the note started, start and end of the note's source-time window for the block).
#include "engine/synth/graph/shader_kind.h"

namespace tessaro::audio_engine::synth {

class Engine;
class SynthNote;
class SynthShaderInfo;
struct TrackLineInfo;

using ShaderFunction = void (*)(Engine& engine, TrackLineInfo* input, TrackLineInfo* output, SynthShaderInfo& shader,
                                SynthNote& note, double sinceStart, double from, double to);

// Indexed by ShaderKind; kind 0 has no entry (the pass copies its input line).
extern const ShaderFunction shaderDispatchTable[kShaderKindCount];

void shaderPlayTrack(Engine&, TrackLineInfo*, TrackLineInfo*, SynthShaderInfo&, SynthNote&, double, double, double);
void shaderMetronome(Engine&, TrackLineInfo*, TrackLineInfo*, SynthShaderInfo&, SynthNote&, double, double, double);
void shaderNoise(Engine&, TrackLineInfo*, TrackLineInfo*, SynthShaderInfo&, SynthNote&, double, double, double);
void shaderMixdown(Engine&, TrackLineInfo*, TrackLineInfo*, SynthShaderInfo&, SynthNote&, double, double, double);
void shaderFft(Engine&, TrackLineInfo*, TrackLineInfo*, SynthShaderInfo&, SynthNote&, double, double, double);
void shaderIfft(Engine&, TrackLineInfo*, TrackLineInfo*, SynthShaderInfo&, SynthNote&, double, double, double);
void shaderEq(Engine&, TrackLineInfo*, TrackLineInfo*, SynthShaderInfo&, SynthNote&, double, double, double);
void shaderMergeOut(Engine&, TrackLineInfo*, TrackLineInfo*, SynthShaderInfo&, SynthNote&, double, double, double);
void shaderEqDelay(Engine&, TrackLineInfo*, TrackLineInfo*, SynthShaderInfo&, SynthNote&, double, double, double);
void shaderFlangerDelay(Engine&, TrackLineInfo*, TrackLineInfo*, SynthShaderInfo&, SynthNote&, double, double,
                        double);
void shaderVoiceOverSidechain(Engine&, TrackLineInfo*, TrackLineInfo*, SynthShaderInfo&, SynthNote&, double, double,
                              double);
void shaderVst(Engine&, TrackLineInfo*, TrackLineInfo*, SynthShaderInfo&, SynthNote&, double, double, double);

}  // namespace tessaro::audio_engine::synth
