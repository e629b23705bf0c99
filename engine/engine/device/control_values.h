#pragma once
// The control values of the last rendered block, for the session: up to 512 {lane, control,
// value} entries behind a header word; 770 words, published by the render thread after each block.
#include <array>
#include <cstdint>

namespace tessaro::audio_engine::engine {

struct ControlValue {
  std::int32_t lane = 0;
  std::int32_t control = 0;
  float value = 0.0f;
};

struct ControlValues {
  static constexpr std::uint32_t kCapacity = 512;

  std::uint64_t header = 0;
  std::uint32_t count = 0;  // at most kCapacity
  std::uint32_t padding = 0;
  std::array<ControlValue, kCapacity> entries{};
};
static_assert(sizeof(ControlValues) == 770 * 8);

}  // namespace tessaro::audio_engine::engine
