#pragma once
// How a synth engine is made; copied by value into the engine.
#include <cstdint>

namespace tessaro::audio_engine::synth {

struct SynthOptions {
  double sampleRate = 44100.0;
  std::uint32_t carriedA = 2;    // kept for the record's callers; the renderer does not read it
  std::uint32_t carriedB = 512;  // kept for the record's callers; the renderer does not read it
  std::int32_t blockSize = 2048;
  std::int32_t slotsPerChunk = 2048;
  std::int32_t chunkCount = 2;
  // Samples per output frame; the output buffer holds two per frame.
  std::int32_t outputChannels = 2;
  std::int32_t carriedC = 1;  // kept for the record's callers; the renderer does not read it
  // Workers for parallel pass groups; 0 or less: automatic.
  std::int32_t threads = 0;
};

}  // namespace tessaro::audio_engine::synth
