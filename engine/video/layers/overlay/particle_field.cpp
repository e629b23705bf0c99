/*
 * Simulates a fixed population of particles in canvas pixels. The constructor fills the population
 * through spawn, and advance then moves each particle, replaces those that left the canvas and
 * writes one disc per particle for the caller to draw. The random state is borrowed through a raw
 * pointer, so it must outlive the field.
 */
#include "engine/video/layers/overlay/particle_field.h"

#include <cmath>

#include "engine/core/math/js_number_conversions.h"
#include "engine/video/model/js_random.h"

namespace tessaro::audio_engine::video {

ParticleField::ParticleField(int width, int height, std::uint32_t* randomState)
    : width_(width), height_(height), state_(randomState) {
  particles_.reserve(kParticles);
  for (int i = 0; i < kParticles; ++i) particles_.push_back(spawn());
}

Particle ParticleField::spawn() {
  // Each draw moves the shared state on, so reordering these statements changes which value
  // becomes velocity, radius or opacity.
  const double r1 = mulberry32(*state_);
  const double r2 = mulberry32(*state_);
  const double r3 = mulberry32(*state_);
  const double r4 = mulberry32(*state_);
  // Velocities fall in -1 to 1, and the radius scales with the width: at 1920 it lies between 1
  // and 3 pixels.
  return {width_ * 0.5, height_ * 0.5, 2 * r1 - 1, 2 * r2 - 1, (r3 + 0.5) * (width_ / 960.0), r4};
}

void ParticleField::advance(double level, double frameMs, std::vector<ParticleDisc>& discs) {
  discs.clear();
  // Makes the motion depend on time and not on frame count: k is 1 for a 33.33 ms frame and about
  // 0.5 for 16.67 ms.
  const double k = frameMs / 33.33;
  for (Particle& particle : particles_) {
    particle.x += level * particle.vx * 5 * k;
    particle.y += level * particle.vy * 5 * k;
    if (particle.y >= height_ || particle.y <= 0) particle = spawn();
    // A particle that left through a corner was already put back at the centre above, so it passes
    // this test and costs four draws, not eight.
    if (particle.x >= width_ || particle.x <= 0) particle = spawn();
    // Fades in over the first ten pixels, counted as horizontal plus vertical distance from the
    // centre: 3 across and 2 down gives 0.5. A particle that has just respawned is therefore
    // invisible.
    const double fade = jsmath::max(
        0, jsmath::min(1, std::abs(height_ / 2.0 - particle.y) * 0.1 + std::abs(width_ / 2.0 - particle.x) * 0.1));
    discs.push_back({particle.x, particle.y, particle.radius, particle.opacity * fade});
  }
}

}  // namespace tessaro::audio_engine::video
