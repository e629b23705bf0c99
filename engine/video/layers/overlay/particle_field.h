#pragma once
// A hundred discs that drift outward from the canvas centre at a speed driven by the audio level,
// respawned at the centre when they leave; every random value comes from the export's shared state.
#include <array>
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::video {

struct Particle {
  double x = 0;  // canvas pixels
  double y = 0;
  double vx = 0;
  double vy = 0;
  double radius = 0;
  double opacity = 0;
};

struct ParticleDisc {
  double x = 0;
  double y = 0;
  double radius = 0;
  double opacity = 0;
};

class ParticleField {
 public:
  static constexpr int kParticles = 100;

  ParticleField(int width, int height, std::uint32_t* randomState);

  // Four draws: the x and y velocity, the radius and the opacity.
  Particle spawn();
  void advance(double level, double frameMs, std::vector<ParticleDisc>& discs);

  const std::vector<Particle>& particles() const noexcept { return particles_; }

 private:
  int width_;
  int height_;
  std::uint32_t* state_;
  std::vector<Particle> particles_;
};

}  // namespace tessaro::audio_engine::video
