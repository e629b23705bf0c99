#pragma once
// What every run of one preset's equations shares: the renderer's random state, the preset's name
// for error texts, and the limits. A run stops after loopLimit loop iterations; all runs of one
// frame (frame, per-pixel and per-point equations) together stop after frameLoopLimit iterations
// or frameTimeLimit, so that a sequential per-pixel program cannot run loopLimit iterations for
// every vertex.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace tessaro::audio_engine::video::bc {

struct RunContext {
  static constexpr std::uint64_t kDefaultLoopLimit = 0x10000000;

  RunContext() { beginFrame(); }
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // Starts the frame's budgets: no iterations used, the time limit counted from now.
  void beginFrame();

  std::uint32_t ownRandomState = 0;
  std::uint32_t* randomState = &ownRandomState;
  std::string presetName;
  std::uint64_t loopLimit = kDefaultLoopLimit;
  std::uint64_t frameLoopLimit = kDefaultLoopLimit;
  std::chrono::steady_clock::duration frameTimeLimit = std::chrono::seconds(60);
  // Iterations of the frame's finished runs, added once per run (runs may go on in parallel).
  std::atomic<std::uint64_t> frameIterations{0};
  std::chrono::steady_clock::time_point frameDeadline;

  // "preset <name>" with "?" for an empty name, the start of every run-time error text.
  std::string presetLabel() const;
};

}  // namespace tessaro::audio_engine::video::bc
