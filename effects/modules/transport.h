#pragma once

namespace tso {

// The musical position of a block's first sample, built by the rack for every block it processes.
struct Transport {
  double sampleRate = 0.0;    // <= 0 stands for the rate given to prepare
  double bpm = 120.0;
  double beatPosition = 0.0;  // quarter-note beats; advances only while isPlaying
  bool isPlaying = false;
};

}  // namespace tso
