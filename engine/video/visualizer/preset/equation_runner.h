#pragma once
// What a loaded preset's equations carry from one frame to the next: the results of the init
// equations (the preset's and those of its custom waves and shapes), the variables the equations
// invent and keep, the gmegabuf shared by all its objects, the random vectors of its shaders and
// the context of its runs. q variables restart at their post-init values every frame; reg
// variables flow from the preset into its waves and shapes; t variables are per wave and shape.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/video/presets/equations/object.h"
#include "engine/video/presets/equations/run_context.h"
#include "engine/video/presets/preset.h"

namespace tessaro::audio_engine::video::bc {

// The renderer's sizes as the equations see them (aspectx and aspecty are the variables' inverses).
struct EquationSizes {
  double pixelsx = 0, pixelsy = 0, meshx = 0, meshy = 0, aspectx = 1, aspecty = 1;
};

class EquationRunner {
 public:
  // Runs the init equations and a first frame. Throws what a run throws (no runner then).
  EquationRunner(std::shared_ptr<Preset> preset, const Object& frameGlobals, const EquationSizes& sizes,
                 std::uint32_t* randomState);
  EquationRunner(const EquationRunner&) = delete;
  EquationRunner& operator=(const EquationRunner&) = delete;

  // The frame object after this frame's equations. On a throw, frame keeps what was stored
  // before the error and the kept values stay those of the previous frame.
  const Object& runFrame(const Object& frameGlobals);

  std::shared_ptr<Preset> preset;
  bool hasPixelEquations = false;
  std::shared_ptr<MegaBuf> gmegabuf;
  std::array<float, 4> hueSeeds{};
  std::array<float, 4> randPreset{};
  std::vector<std::int32_t> qSlots, tSlots, regSlots;
  Object initial;
  Object qAfterInit;
  Object regValues;
  Object frame;
  std::vector<std::int32_t> userSlots;
  Object userValues;
  Object qAfterFrame;
  std::vector<Object> waveInit, waveT, waveUser;
  std::vector<std::vector<std::int32_t>> waveUserSlots;
  std::vector<Object> shapeInit, shapeT, shapeUser;
  std::vector<std::vector<std::int32_t>> shapeUserSlots;
  EquationSizes sizes;
  RunContext runContext;

 private:
  struct InitResult {
    Object init, t, user;
    std::vector<std::int32_t> userSlots;
  };
  InitResult runPartInit(const BaseValues& baseVals, const Program& initProgram, const Object& globals);
};

}  // namespace tessaro::audio_engine::video::bc
