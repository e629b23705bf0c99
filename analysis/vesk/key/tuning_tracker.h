#pragma once
// Tracks, frame by frame, how far a sound is detuned from A = 440 Hz in fractions of a semitone:
// each frame's spectral peaks make a cyclic histogram over one semitone; at the end a smooth
// curve is fitted through the histograms window by window, unwrapped across the semitone boundary
// and blended into one value per frame.
#include <cstddef>
#include <vector>

// A spectral peak: its position in FFT bins (fractional) and its magnitude.
struct SpectralPeak {
  float position = 0.0f;
  float magnitude = 0.0f;
};

class TuningTracker {
 public:
  // binsPerSemitone must be a power of two (indices wrap with its mask).
  explicit TuningTracker(int binsPerSemitone = 16);

  // Appends one frame's histogram; no peaks give a histogram of zeros.
  void addFrame(const std::vector<SpectralPeak>& peaks, float binWidthHz);
  // One value per frame, in semitones, from all histograms; replaces an earlier track.
  void computeTrack();

  int binsPerSemitone() const { return bins_; }
  std::size_t frameCount() const { return frames_; }
  const float* histogram(std::size_t frame) const { return histograms_.data() + frame * bins_; }
  const std::vector<double>& track() const { return track_; }

 private:
  // The fit score of the curve x t^2 + y t + z (in semitones, t = (k - a) / b) over the frames
  // k = a - b ... a + b, each frame's histogram read at the curve and weighed by weights[k - a + b].
  double fitScore(double x, double y, double z, long a, long b, const double* weights) const;

  struct Curve {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
  };
  Curve gridSearch(Curve centre, Curve range, const int counts[3], long a, long b, const double* weights) const;

  std::vector<double> track_;
  int bins_;
  std::size_t frames_ = 0;
  std::vector<float> histograms_;  // frames_ x bins_
};
