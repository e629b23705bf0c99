#pragma once
// The desk a controller builds: which nodes the channels get and where the channels sit.
#include <cstdint>

namespace tessaro::audio_engine::synth {

struct StudioChannelsOptions {
  bool useEffectsHost = false;  // a "VST" node on the master and on every track channel
  bool flanger = true;          // "flanger-delay" on every track channel and the sound-effect channel
  bool spectralEq = true;       // the spectral chain, and the ducking node on track channels
  bool voiceOverSidechain = false;
  std::int32_t voiceOverChannel = -1;  // negative: the last track channel
  std::int32_t masterChannel = 17;
  std::int32_t trackChannelCount = 13;
  std::int32_t extraChannel = 33;
  std::int32_t soundEffectChannel = 13;
  std::int32_t metronomeChannel = 32;
  double controlHorizon = 2048.0 / 44100.0 * 1024;  // seconds that control values reach ahead
};

}  // namespace tessaro::audio_engine::synth
