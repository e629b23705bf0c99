#pragma once
// One record of the live op ring: changes the render thread applies at once. Two payload words and
// a kind; the record is trivially copyable, so the ring never allocates.
#include <cstdint>
#include <cstring>

namespace tessaro::audio_engine::engine {

namespace detail {
struct PluginOp;
}

struct LiveOp {
  enum Kind : std::uint8_t {
    kPlayStarts = 0,       // word 0, first byte: automatic volume
    kChannelMute = 1,      // int32 channel 0..63, then a muted byte
    kAutomaticVolume = 2,  // first byte: enabled
    kOverride = 3,         // int32 lane, int32 control number; word 1: double value
    kRelease = 4,          // int32 lane, int32 control number
    kMetronomeLevel = 5,   // word 0: double, decibels
    kPluginOp = 6,         // word 0: the operation, owned by the record until the render thread takes it
  };

  std::uint64_t payload[2] = {0, 0};
  std::uint8_t kind = 0;

  static LiveOp playStarts(bool automaticVolume) { return flag(kPlayStarts, automaticVolume); }
  static LiveOp channelMute(std::int32_t channel, bool muted) {
    return pair(kChannelMute, channel, muted ? 1 : 0, 0.0);
  }
  static LiveOp automaticVolume(bool enabled) { return flag(kAutomaticVolume, enabled); }
  static LiveOp override(std::int32_t lane, std::int32_t control, double value) {
    return pair(kOverride, lane, control, value);
  }
  static LiveOp release(std::int32_t lane, std::int32_t control) { return pair(kRelease, lane, control, 0.0); }
  static LiveOp metronomeLevel(double decibels) {
    LiveOp op;
    op.kind = kMetronomeLevel;
    std::memcpy(&op.payload[0], &decibels, sizeof decibels);
    return op;
  }
  static LiveOp pluginOp(detail::PluginOp* operation) {
    LiveOp op;
    op.kind = kPluginOp;
    std::memcpy(&op.payload[0], &operation, sizeof operation);
    return op;
  }

  std::uint8_t firstByte() const { return static_cast<std::uint8_t>(payload[0] & 0xff); }
  std::int32_t first() const {
    std::int32_t value;
    std::memcpy(&value, &payload[0], sizeof value);
    return value;
  }
  std::int32_t second() const {
    std::int32_t value;
    std::memcpy(&value, reinterpret_cast<const char*>(&payload[0]) + 4, sizeof value);
    return value;
  }
  double wordValue(int word) const {
    double value;
    std::memcpy(&value, &payload[word], sizeof value);
    return value;
  }
  detail::PluginOp* operation() const {
    detail::PluginOp* value;
    std::memcpy(&value, &payload[0], sizeof value);
    return value;
  }

 private:
  static LiveOp flag(Kind kind, bool on) {
    LiveOp op;
    op.kind = kind;
    op.payload[0] = on ? 1 : 0;
    return op;
  }
  static LiveOp pair(Kind kind, std::int32_t a, std::int32_t b, double value) {
    LiveOp op;
    op.kind = kind;
    std::memcpy(&op.payload[0], &a, sizeof a);
    std::memcpy(reinterpret_cast<char*>(&op.payload[0]) + 4, &b, sizeof b);
    std::memcpy(&op.payload[1], &value, sizeof value);
    return op;
  }
};

}  // namespace tessaro::audio_engine::engine
