#pragma once
// The Vesk key features of a stream of samples: per analysis frame an 88-value spectrum over the
// piano keys A0 to C8 built from refined spectral peaks matched over three frames, a per-frame
// tuning track, and the averaged key spectrum of any time range with a key profile derived from
// it. Fed block by block, finished once (explicitly or by the first result query), then queried.
// Bad input never throws: wrong counts are ignored, non-finite samples zeroed or clamped.
#include <complex>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "analysis/vesk/key/tuning_tracker.h"

namespace Vesk {
class ComplexFft;
}

struct KeyFeatureResult {
  std::vector<double> profile;    // 88 values summing to 0.9 after a successful call
  std::vector<double> keyValues;  // 88 values
  double tuningHz = 440.0;
};

struct KeyImage {
  std::vector<std::uint8_t> pixels;
  int width = 0;
  int height = 88;
  int stride = 0;  // bytes per row: width rounded up to a multiple of 4
  int bitsPerPixel = 8;
};

class IKeyFeatureExtractor {
 public:
  virtual int kind() const = 0;
  virtual ~IKeyFeatureExtractor() = default;
  virtual void processInt16(const std::int16_t* samples, int channels, int frames) = 0;
  virtual void processFloat(const float* samples, int channels, int frames) = 0;
  virtual void finish() = 0;
  virtual bool trackResult(KeyFeatureResult& result) = 0;
  virtual bool rangeResult(KeyFeatureResult& result, double startSeconds, double endSeconds, bool tuned) = 0;
  virtual double analysedDuration() const { return 0.0; }
  virtual bool rangeResultUntuned(KeyFeatureResult& result, double, double) {
    result.profile.clear();
    result.keyValues.clear();
    result.tuningHz = 440.0;
    return false;
  }
  virtual void keyImage(KeyImage&, double, double) const {}
  virtual double loudness() const { return 0.0; }
  virtual void profileFromKeyValues(const std::vector<double>& keyValues, std::vector<double>& profile) const = 0;
};

class KeyFeatureExtractor : public IKeyFeatureExtractor {
 public:
  static constexpr int kKeys = 88;

  KeyFeatureExtractor(int sampleRate, bool measureLoudness);
  ~KeyFeatureExtractor() override;
  KeyFeatureExtractor(const KeyFeatureExtractor&) = delete;
  KeyFeatureExtractor& operator=(const KeyFeatureExtractor&) = delete;

  int kind() const override { return 94; }
  void processInt16(const std::int16_t* samples, int channels, int frames) override;
  void processFloat(const float* samples, int channels, int frames) override;
  void finish() override;
  bool trackResult(KeyFeatureResult& result) override;
  bool rangeResult(KeyFeatureResult& result, double startSeconds, double endSeconds, bool tuned) override;
  double analysedDuration() const override;
  bool rangeResultUntuned(KeyFeatureResult& result, double startSeconds, double endSeconds) override;
  void keyImage(KeyImage& image, double startSeconds, double endSeconds) const override;
  double loudness() const override { return loudness_; }
  void profileFromKeyValues(const std::vector<double>& keyValues, std::vector<double>& profile) const override;
  // Called with each live frame's 88 values.
  virtual void onFrame(const float* keyVector) { (void)keyVector; }

  int frameSize() const { return frameSize_; }
  int hopSize() const { return hop_; }
  // Frames (samples per channel) received so far.
  std::int32_t totalFrames() const { return totalFrames_; }
  const std::vector<std::vector<float>>& liveFrames() const { return liveFrames_; }
  const std::vector<std::vector<float>>& tunedFrames() const { return tunedFrames_; }
  const TuningTracker& tuningTracker() const { return tracker_; }

 private:
  using PeakQueue = std::deque<std::vector<SpectralPeak>>;

  void analysePairs();
  void analyseRemainingFrames();
  void analyseFrame(const std::complex<float>* spectrum);
  std::vector<SpectralPeak> detectPeaks(const std::complex<float>* spectrum, bool tuningPath);
  std::vector<SpectralPeak> matchPeaks(PeakQueue& queue, std::vector<SpectralPeak> peaks) const;
  std::vector<float> keyVector(const std::vector<SpectralPeak>& peaks, float detune, bool tuned) const;
  bool rangeOver(const std::vector<std::vector<float>>& frames, KeyFeatureResult& result, double t0, double t1,
                 bool median) const;
  double computeLoudness() const;
  float semitone(float position) const;
  void compact(std::size_t threshold);

  double sampleRate_;
  double inputScale_ = 1.0;
  int frameSize_ = 4096;
  int hop_ = 2048;
  float binWidth_ = 0.0f;
  int bandLimit_ = 0;
  std::int32_t totalFrames_ = 0;
  bool measureLoudness_;
  double loudness_ = 0.0;
  bool finished_ = false;

  std::vector<float> input_;
  std::size_t readPosition_ = 0;
  std::unique_ptr<Vesk::ComplexFft> fft_;
  std::vector<std::complex<float>> work_;
  std::vector<std::complex<float>> spectrumA_;
  std::vector<std::complex<float>> spectrumB_;
  std::vector<float> magnitude_;
  std::vector<float> offset_;
  std::vector<int> recorded_;
  std::vector<double> aWeightBin_;
  std::vector<double> aWeightQuarter_;
  std::vector<double> bandWidth_;
  std::vector<double> liveKeyWeight_;    // A-weighting^3.003003 at each key's bin, 89 keys
  std::vector<double> liveHalfWeight_;   // the same at each half key's bin
  std::vector<double> tunedKeyWeight_;   // the same on the quarter-tone grid, 88 keys
  std::vector<double> tunedHalfWeight_;
  std::vector<double> keyBins_;          // each key's frequency in bins

  PeakQueue liveQueue_;
  std::vector<std::vector<float>> liveFrames_;
  std::vector<double> liveSum_;
  PeakQueue tuningQueue_;
  std::vector<std::vector<SpectralPeak>> storedPeaks_;
  TuningTracker tracker_;
  std::vector<std::vector<float>> tunedFrames_;
  std::vector<double> tunedSum_;
  KeyFeatureResult trackResult_;
  std::vector<double> energies_;
};
