#pragma once
// One Vesk analysis: the key feature extractor, the energy extractor and the waveform feature
// analyzer fed the same mono blocks; after the last block the beat grid is refined against the
// waveform features and the cue points are found. Used from one thread: created, fed, finished once
// (by finish or the first query), then queried. Reports no errors: what is missing reads as 0 or
// empty.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/vesk/waveform/cue_point_finder.h"
#include "analysis/vesk/waveform/waveform_analyzer.h"

class KeyFeatureExtractor;

namespace Vesk {

class EnergyExtractor;

class Engine {
 public:
  static std::unique_ptr<Engine> create(int sampleRate, std::vector<double> beatTimes);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void process(const float* samples, int channels, int frames);
  void finish();

  double tempo();
  double downbeatTime();
  // Four rows of 88: row r sums the key spectra of bars r, r + 4, ... counted from beat 0.
  std::vector<double> keyResults();
  int energySegmentCount();
  double energySegmentStart(int index);
  double energySegmentEnd(int index);
  double energySegmentVolumeRmsDb(int index);
  std::vector<double> energySegmentFeatures(int index);
  std::int32_t cuePointStartBeat();
  std::vector<std::uint8_t> cuePointData();
  // Frames the key feature extractor received / sample rate; never finishes the engine.
  double durationInSeconds() const;
  // Gives up the energy extractor before any audio is fed; false when there is none.
  bool detachEnergyExtractor();

 private:
  Engine(int sampleRate, std::vector<double> beatTimes);
  void beatAndCueStep();
  void ensureFinished();

  std::vector<double> inputBeatTimes_;
  std::vector<double> beatTimes_;
  double inputTempo_ = 0.0;
  double tempo_ = 0.0;
  bool beatsRefined_ = false;
  std::unique_ptr<KeyFeatureExtractor> keyExtractor_;
  std::unique_ptr<EnergyExtractor> energyExtractor_;
  std::unique_ptr<flow::IWaveformAnalyzer> waveformAnalyzer_;
  double sampleRate_ = 0.0;
  bool finished_ = false;
  std::optional<CuePointResult> cuePoints_;
  std::vector<std::uint8_t> cuePointData_;
  double downbeatTime_ = 0.0;
};

// Lead and trail counts of zero scores (each at most 255) as two bytes, then the scores between them
// as little-endian 32-bit floats.
std::vector<std::uint8_t> cuePointBytes(const std::vector<double>& scores);

struct KeyBar {
  int row = 0;  // bar number mod 4
  double start = 0.0;
  double end = 0.0;
};
// The bars (4 beats each, from beat 0) that cover 0 .. duration, beats extrapolated along the first
// or last interval; needs two beats.
std::vector<KeyBar> keyBars(const std::vector<double>& beats, double duration);

}  // namespace Vesk
