/*
 * Defines the limiter's parameters and passes stereo blocks of up to 2048 frames on to it. The
 * layout comes first: the stage and its limiter are built from it and the stage keeps its address,
 * so it must outlive them. A block of another shape is returned untouched, with a rate-limited log
 * line.
 */
#include "effects/lanes/stages/production_effects.h"

#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;

namespace {

// The id also serves as the name; only a Bool gets a step count, 2 for off and on.
Parameter productionParameter(const char* id, Parameter::Type type, float min, float max, float defaultValue) {
  const bool isBool = type == Parameter::Type::Bool;
  return Parameter(id, id, type, min, max, defaultValue, isBool ? std::optional<int>(2) : std::nullopt, std::nullopt, {},
                   nullptr);
}

}  // namespace

// The tests read entries by index, so the order counts. The knee's minimum of 0.001 keeps
// kneeReduction, which divides by twice the width, away from 0.
ParameterLayout ProductionEffects::createParameterLayout() {
  using Type = Parameter::Type;
  return ParameterLayout({
      productionParameter("production_effects_limiter_enabled", Type::Bool, 0, 1, 0),
      productionParameter("production_effects_limiter_attack", Type::Float, 0, 100, 0),
      productionParameter("production_effects_limiter_release", Type::Float, 0, 500, 275),
      productionParameter("production_effects_limiter_knee", Type::Float, 0.001f, 6, 0.001f),
      productionParameter("production_effects_limiter_lookahead", Type::Float, 0, 16, 13),
      productionParameter("production_effects_limiter_soft_clip", Type::Float, 0, 1, 0),
      productionParameter("production_effects_limiter_gain", Type::Float, -24, 24, 0),
      productionParameter("production_effects_limiter_ceiling", Type::Float, -24, 0, -0.2f),
      productionParameter("production_effects_limiter_stereo_link", Type::Float, 0, 1, 0.6f),
      productionParameter("production_effects_limiter_envelope_mode", Type::Bool, 0, 1, 0),
  });
}

ProductionEffects::ProductionEffects(const ParameterLayout& layout_) : layout(&layout_), limiter(layout_) {}

void ProductionEffects::process(juce::AudioBuffer<float>& block, const AudioPlayhead&) {
  if (block.getNumChannels() != 2 || block.getNumSamples() > 2048) {
    tessaro::writeRealtimeLine(invalidShapeLimit, LogLevel::Error, "ProductionEffects::process",
                               "Error: ProductionEffects - invalid channel or buffer size");
    return;
  }
  limiter.process(block);
}
