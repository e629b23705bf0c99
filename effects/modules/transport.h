#pragma once

namespace tso {

// The musical position of a block's first sample, built by the rack for every block it processes.
struct Transport {
  double sampleRate = 0.0;    // <= 0 stands for the rate given to prepare
  double bpm = 120.0;
  double beatPosition = 0.0;  // quarter-note beats; advances only while isPlaying
  bool isPlaying = false;
};

// The transport as seen `offset` samples into a block (the default transport when there is none):
// the beat advances by offset / rate x bpm / 60, and only while the transport plays.
inline Transport transportAt(const Transport* transport, int offset, double preparedRate) {
  Transport at = transport != nullptr ? *transport : Transport{};
  const double rate = at.sampleRate > 0.0 ? at.sampleRate : preparedRate;
  if (at.isPlaying && offset != 0) at.beatPosition += double(offset) / rate * at.bpm / 60.0;
  return at;
}

}  // namespace tso
