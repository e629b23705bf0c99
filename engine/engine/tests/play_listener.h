#pragma once
// A device output over an engine's output ring, pulled by the test faster than real time: what it
// plays of the play that the engine's timing record names, from that play's first block on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "engine/engine/device/device_output.h"
#include "engine/engine/engine_impl.h"

namespace tessaro::audio_engine::engine::testing {

class PlayListener {
 public:
  explicit PlayListener(Engine::Impl& engine)
      : engine_(engine),
        output(DeviceOutput::Source{[this](std::span<AudioBlock> blocks) { return engine_.pullBlocks(blocks); },
                                    [this] { return engine_.isHolding(); }},
               {}, 2048) {}

  // Pulls what the device plays until done() holds with the ring drained, or the time is up; the
  // play's anchor is awaited once the play told it.
  void listenUntil(const std::function<bool()>& done, const std::function<void()>& perBlock = {}) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<float> left(2048), right(2048);
    while (std::chrono::steady_clock::now() < until) {
      const bool finished = done();
      if (output.awaited() == 0 && engine_.lastTiming().flag) {
        output.awaitPlay(static_cast<std::uint64_t>(engine_.lastTiming().values[0]));
      }
      const std::uint64_t before = output.status().framesDelivered;
      output.render(left.data(), right.data(), 2048);
      if (output.status().playing != 0 && output.status().framesDelivered > before) {
        for (int i = 0; i < 2048; ++i) {
          heard.push_back(left[i]);
          heard.push_back(right[i]);
        }
        if (perBlock) perBlock();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (finished && engine_.outputRing().queued() == 0) return;
    }
    ADD_FAILURE() << "the play did not get there; its state: " << engine_.playState();
  }

 private:
  Engine::Impl& engine_;

 public:
  DeviceOutput output;
  std::vector<float> heard;  // interleaved, from the play's first block on
};

}  // namespace tessaro::audio_engine::engine::testing
