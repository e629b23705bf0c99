#pragma once
// The Lucid scene layer's music analysis and portal geometry, computed on the export's planning
// thread for each prepared frame.
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/video/model/lucid_assets.h"

namespace tessaro::audio_engine::video {

// The in-place forward transform of 1024 complex values, twiddles computed per butterfly.
void fft1024(std::array<float, 1024>& real, std::array<float, 1024>& imag);

// The length of (x, y) without overflow or underflow.
double magnitude(double x, double y);

class LucidLayer {
 public:
  struct AnalysisInput {
    double time = 0;  // the frame's time in seconds
    double beat = 0;
    bool beatKnown = false;
    double tempo = 120;  // beats per minute, above 0
    double trackTime = 0;
    const float* samples = nullptr;
    std::size_t count = 0;
    std::int32_t sampleRate = 44100;
    bool beatDriven = false;  // the settings' reactOnBeat
  };

  struct AnalysisValues {
    double time = 0;
    double pulse = 0;
    double energy = 0;
    std::array<float, 16> bands{};
    double beatCount = 0;
    double tempo = 0;
    double trackTime = 0;
  };

  // A frequency analyser's byte spectrum of the last 1024 samples (Blackman window, smoothing 0.7,
  // -100 to -30 dB), then bands, bass energy and a beat pulse smoothed in time.
  class Analyser {
   public:
    Analyser();
    AnalysisValues step(const AnalysisInput& in);

    const std::array<float, 512>& byteSpectrum() const noexcept { return byteSpectrum_; }

   private:
    std::array<float, 1024> window_{};
    std::array<float, 1024> real_{};
    std::array<float, 1024> imag_{};
    std::array<float, 512> magnitudes_{};
    std::array<float, 512> byteSpectrum_{};
    std::array<float, 16> bands_{};
    double lastTime_ = 0;
    bool started_ = false;
    double pulse_ = 0;
    double energy_ = 0;
  };

  // The portal uniforms of one frame; slot j describes scene (current + j) mod 4.
  struct PortalBlock {
    std::array<float, 16> windows{};
    std::array<float, 16> tiles{};
    std::array<float, 8> entries{};
    std::array<float, 16> masks{};
    std::array<float, 16> bounds{};
    std::array<float, 96> contours{};
    double imageAspect = 1;
    double centerX = 0;
    double centerY = 0;
    double zoom = 1;
    int current = 0;
  };

  // The zoom at which every scene's opening fills the view; at least 2.8.
  static double portalMaxZoom(const LucidPortal& portal);
  // time is the analysis time base; aspect the picture's width / height.
  static PortalBlock portalView(const LucidPortal& portal, double time, double aspect);
};

}  // namespace tessaro::audio_engine::video
