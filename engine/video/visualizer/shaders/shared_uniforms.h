#pragma once
// The frame variables that the warp and composite programs read: copied out of the equation state
// while a frame is prepared, and set as uniforms while it is drawn.
#include <array>
#include <cstdint>

#include "engine/video/presets/equations/object.h"
#include "engine/video/visualizer/preset/equation_runner.h"
#include "engine/video/visualizer/renderer/comp_values.h"
#include "engine/video/visualizer/renderer/renderer_options.h"
#include "engine/video/visualizer/renderer/shader_inputs.h"
#include "engine/video/visualizer/shaders/uniform_locations.h"

namespace tessaro::audio_engine::video::bc {

class RendererHost;

// rand_frame stays zero; q values of 0, -0 or NaN become +0.
ShaderInputs collectShaderInputs(EquationRunner& runner, const Object& values, const Object& qValues);
// Four mulberry32 steps on the state, as floats.
std::array<float, 4> randomVec4(std::uint32_t& state);
CompValues collectCompValues(EquationRunner& runner, const Object& values);
void setSharedUniforms(RendererHost& host, const UniformLocations& locations, const RendererSizes& sizes,
                       const ShaderInputs& inputs);
void setBlurRangeUniforms(RendererHost& host, const UniformLocations& locations, const std::array<double, 3>& mins,
                          const std::array<double, 3>& maxs);

}  // namespace tessaro::audio_engine::video::bc
