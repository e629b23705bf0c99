#pragma once
#include <cstdint>

namespace tso::harmonize {

// The engine's only source of random choices: a 64-bit linear congruential generator, seeded
// explicitly so that every run repeats for equal seeds.
class LinearCongruentialGenerator {
 public:
  static constexpr std::uint64_t multiplier = 0x5851F42D4C957F2DULL;
  static constexpr std::uint64_t increment = 0x14057B7EF767814FULL;

  // The first state is the seed advanced once.
  explicit LinearCongruentialGenerator(std::uint64_t seed) : state_(seed * multiplier + increment) {}

  // Advances the state and yields its upper 31 bits.
  std::uint64_t draw() {
    state_ = state_ * multiplier + increment;
    return state_ >> 33;
  }

 private:
  std::uint64_t state_;
};

}  // namespace tso::harmonize
