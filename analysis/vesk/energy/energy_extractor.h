#pragma once
// The Vesk energy extractor: streams a track window by window (A-weighted spectra of 2048 frames
// every 682 frames, per-band steady and novelty levels), then estimates one tempo for the whole
// track, cuts it into segments of 32 beats from time 0 and describes each segment by its RMS
// volume and 183 rhythm and energy features. It never throws for bad input: not-a-number samples
// are silence, huge ones are clamped, empty blocks are ignored.
#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vesk {

class ComplexFft;

struct EnergySegment {
  double start = 0.0;  // seconds
  double end = 0.0;    // seconds
  std::vector<double> features;
  double volumeRmsDb = 0.0;
};

class EnergyExtractor {
 public:
  static constexpr int kBandCount = 14;
  static constexpr int kWindowSize = 2048;
  static constexpr int kHop = 682;
  static constexpr int kSpectrumSize = kWindowSize / 2 + 1;
  static constexpr int kCurveLength = 256;
  static constexpr int kFeatureCount = 1 + kBandCount * 13;

  struct Band {
    double low = 0.0;
    double high = 0.0;
  };
  static const std::array<Band, kBandCount> kBands;

  struct BinRange {
    std::int32_t first = 0;
    std::int32_t end = 0;
  };

  // The description of one 32-beat segment from which its features are built.
  struct SegmentAnalysis {
    double tempo = 0.0;
    std::vector<double> bandEnergy;                // one per band
    std::vector<std::vector<double>> onsetCurve;   // per band, 256 eighths of a beat
    std::vector<std::vector<double>> steadyCurve;  // per band, 256 eighths of a beat
    double rms = 0.0;                              // linear, in units of the input samples
  };

  struct LagStats {
    double q = 0.0;      // the 0.9 quantile of the lag products
    double count = 0.0;  // how many reach half of q
  };

  explicit EnergyExtractor(int sampleRate);
  ~EnergyExtractor();
  EnergyExtractor(const EnergyExtractor&) = delete;
  EnergyExtractor& operator=(const EnergyExtractor&) = delete;

  // Interleaved samples; with one channel each sample stands for both sides, with more than two
  // only the first two of each frame count. Analyses every window that became complete.
  void process(const float* samples, int channels, int frames);
  // Once, after the last block: tempo, segments and their features.
  void finish();

  int segmentCount() const { return static_cast<int>(results_.size()); }
  // False (and out emptied) for an index outside [0, segmentCount()).
  bool segment(int index, EnergySegment& out, bool withFeatures) const;

  // The streaming series, one entry per analysed window (steady and novelty levels are
  // normalised and the steady levels smoothed once finish has run).
  int windowCount() const { return static_cast<int>(hopRms_.size()); }
  const std::vector<float>& hopRms() const { return hopRms_; }
  const std::vector<float>& spectralRms() const { return spectralRms_; }
  const std::vector<float>& steadyLevel(int band) const { return steadyLevel_[band]; }
  const std::vector<float>& noveltyLevel(int band) const { return noveltyLevel_[band]; }
  // Valid once the first window was analysed.
  BinRange bandBinRange(int band) const { return binRanges_[band]; }
  const std::vector<float>& weightingCurve() const { return weighting_; }
  const std::vector<SegmentAnalysis>& segmentAnalyses() const { return analyses_; }

  // Quantile and count of sqrt(|x[offset + lag + p]| * |x[offset + p]|) for p = 0, stride, ... below
  // 256, positions wrapping around the 256 values.
  static LagStats lagProductStats(const double* x, int offset, int stride, int lag);
  // The index of the highest peak of the combined tempo curve among candidates 2 ... 531 (the first
  // of equal heights), -1 when no peak rises above 0.
  static int tempoPeak(const std::vector<float>& combined);
  // The 183 features of one segment: the tempo, then 13 values per band.
  static std::vector<double> segmentFeatures(const SegmentAnalysis& analysis);

 private:
  struct StereoPair {
    float left;
    float right;
  };

  void analyzeWindow(const StereoPair* window);
  void bandNovelty();
  void segmentTrack();

  double sampleRate_;
  std::vector<float> weighting_;
  std::vector<float> window_;
  std::unique_ptr<ComplexFft> fft_;

  std::vector<StereoPair> samples_;
  std::int32_t readPosition_ = 0;
  bool binRangesSet_ = false;
  std::array<BinRange, kBandCount> binRanges_{};
  std::vector<float> hopRms_;
  std::vector<float> spectralRms_;
  std::array<std::vector<float>, kBandCount> steadyLevel_;
  std::array<std::vector<float>, kBandCount> noveltyLevel_;
  std::vector<float> floorHistory_[3];  // the previous three windows' floor spectra, newest first
  std::vector<float> magnitude_;
  std::vector<float> floor_;
  std::vector<std::complex<float>> spectrum_;

  struct SegmentResult {
    double tempo;
    std::vector<double> features;
  };
  bool finished_ = false;
  std::vector<SegmentAnalysis> analyses_;
  std::vector<SegmentResult> results_;
};

}  // namespace Vesk
