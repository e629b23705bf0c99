#pragma once
// The engine's last timing record: a stop's StopTimes (flag false) or a play's start timing.
namespace tessaro::audio_engine::engine {

struct TimingRecord {
  double values[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  bool flag = false;
};

}  // namespace tessaro::audio_engine::engine
