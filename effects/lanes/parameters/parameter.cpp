/*
 * Stores a raw float and gives it the meaning of its kind only when it is read: setValue clamps
 * and stores, getValue clamps and rounds, and getBoolValue and getIntValue build on getValue. The
 * two shorter constructors delegate to the longest one, whose body checks the finished members for
 * consistency; the copy constructor skips those checks because its source went through them. Loads
 * and stores are relaxed, so a reader gets some whole value that was written but may infer nothing
 * about the order of other writes.
 */
#include "effects/lanes/parameters/parameter.h"

#include <cmath>
#include <limits>

#include "effects/foundation/logging/fxrack_check.h"
#include "effects/lanes/parameters/nearly_equal.h"

namespace {

// The processor's truncating conversion: NaN and values outside the 32-bit range give the lowest
// integer (a plain cast of them would be undefined).
int truncateToInt(float value) noexcept {
  // The upper test is >= because the largest int, 2147483647, has no float form: the nearest float
  // is 2147483648, already out of range.
  if (std::isnan(value) || value <= -2147483648.0f || value >= 2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

// The step count for the short constructor: an Int from 0 to 10 gives 11, a Bool gives 2. Float
// must stay empty, since runConstructionChecks refuses a step count there.
std::optional<int> derivedSteps(Parameter::Type type, float min, float max) {
  switch (type) {
    case Parameter::Type::Int:
    case Parameter::Type::Choice: return Parameter::wholeSteps(min, max);
    case Parameter::Type::Bool: return 2;
    case Parameter::Type::Float:
    case Parameter::Type::External: break;
  }
  return std::nullopt;
}

// Both ends are included, and a NaN fails both comparisons, so it is never within range.
bool withinRange(float value, float min, float max) { return value >= min && value <= max; }

}  // namespace

// The current value starts as the default exactly as given, without clamping; the check in the
// body tests that it lies in the range.
Parameter::Parameter(juce::String id_, juce::String name_, Type type_, float min_, float max_, float defaultValue_,
                     std::optional<int> numSteps_, std::optional<float> centerValue_, juce::StringArray options_,
                     juce::AudioProcessorParameter* pluginParameter_, bool remotePluginParameter_)
    : id(std::move(id_)),
      name(std::move(name_)),
      type(type_),
      min(min_),
      max(max_),
      defaultValue(defaultValue_),
      numSteps(numSteps_),
      centerValue(centerValue_),
      options(std::move(options_)),
      pluginParameter(pluginParameter_),
      remotePluginParameter(remotePluginParameter_),
      value(defaultValue_) {
  runConstructionChecks();
}

Parameter::Parameter(juce::String id_, juce::String name_, Type type_, float min_, float max_, float defaultValue_,
                     std::optional<int> numSteps_, std::optional<float> centerValue_, juce::StringArray options_,
                     juce::AudioProcessorParameter* pluginParameter_)
    : Parameter(std::move(id_), std::move(name_), type_, min_, max_, defaultValue_, numSteps_, centerValue_,
                std::move(options_), pluginParameter_, false) {}

// The id is copied, not moved, because it also serves as the name. No plug-in parameter is passed
// and the remote flag is false, a pair the External check refuses, so this form suits the other
// kinds.
Parameter::Parameter(juce::String id_, Type type_, float min_, float max_, float defaultValue_,
                     std::optional<float> centerValue_, juce::StringArray options_)
    : Parameter(id_, id_, type_, min_, max_, defaultValue_, derivedSteps(type_, min_, max_), centerValue_,
                std::move(options_), nullptr, false) {}

// Written out because std::atomic cannot be copied. The copy refers to the same hosted parameter
// as its source, through a plain pointer that neither owns.
Parameter::Parameter(const Parameter& other)
    : id(other.id),
      name(other.name),
      type(other.type),
      min(other.min),
      max(other.max),
      defaultValue(other.defaultValue),
      numSteps(other.numSteps),
      centerValue(other.centerValue),
      options(other.options),
      pluginParameter(other.pluginParameter),
      remotePluginParameter(other.remotePluginParameter),
      value(other.value.load(std::memory_order_relaxed)) {}

// A range of 0 to 2.5 gives floor(2.5) + 1 = 3 steps: 0, 1 and 2. A range too wide for an int
// gives the lowest integer, which the Int check then refuses.
int Parameter::wholeSteps(float min, float max) noexcept { return truncateToInt(std::floor(max - min) + 1.0f); }

void Parameter::setValue(float newValue) noexcept {
  // Both comparisons below are false for a NaN, so without this line it would be stored. An
  // infinity needs no such test: it is clamped to the bound.
  if (std::isnan(newValue)) return;
  if (newValue > max)
    newValue = max;
  else if (newValue < min)
    newValue = min;
  value.store(newValue, std::memory_order_relaxed);
}

// Clamps again on reading because the atomic is public and the constructor fills it unclamped, so
// the stored number need not have come through setValue.
float Parameter::getValue() const noexcept {
  const float current = value.load(std::memory_order_relaxed);
  switch (type) {
    case Type::Float:
    case Type::External:
      if (current > max) return max;
      if (current < min) return min;
      return current;
    case Type::Int:
    case Type::Choice: {
      // Truncation goes toward zero for the value and the bounds alike: with a range of 0.5 to
      // 3.7, a stored 2.9 reads as 2 and the lowest reading is 0.
      const float truncated = std::trunc(current);
      const float upper = std::trunc(max);
      const float lower = std::trunc(min);
      if (truncated > upper) return upper;
      if (truncated < lower) return lower;
      return truncated;
    }
    case Type::Bool: return current >= 0.5f ? 1.0f : 0.0f;
  }
  return defaultValue;
}

// For kinds other than Bool any non-zero reading is true: a stored 0.2 is true as a Float but
// false as a Bool, which needs 0.5.
bool Parameter::getBoolValue() const noexcept { return getValue() != 0.0f; }

int Parameter::getIntValue() const noexcept { return truncateToInt(getValue()); }

// Runs once per full construction; the members it looks at are const, so what holds here holds for
// the object's life.
void Parameter::runConstructionChecks() const {
  using tessaro::fxrackCheck;
  // This also catches an inverted range, in which no value can satisfy both bounds.
  fxrackCheck(withinRange(defaultValue, min, max), "Default value must be between min and max");
  fxrackCheck(!tessaro::nearlyEqual(min, max), "Min and max values must not be equal");
  if (centerValue.has_value())
    fxrackCheck(withinRange(*centerValue, min, max), "Center value must be between min and max");

  switch (type) {
    case Type::Choice:
      fxrackCheck(!options.isEmpty(), "Choice type parameters must have options");
      fxrackCheck(tessaro::nearlyEqual(min, 0.0f), "Choice type parameters must have a minimum value of 0");
      // With three options the maximum must be 2 and numSteps 3, so that each whole value is an
      // index into the options.
      fxrackCheck(tessaro::nearlyEqual(max, float(options.size() - 1)),
                  "Choice type parameters must have a maximum value of the number of options - 1");
      fxrackCheck(numSteps.has_value() && *numSteps == options.size(),
                  "Choice type parameters must have numSteps equal to the number of options");
      break;
    case Type::Int: {
      const int steps = wholeSteps(min, max);
      fxrackCheck(steps > 0, "Int type parameters must have a whole number of steps between min and max");
      fxrackCheck(numSteps.has_value() && *numSteps == steps,
                  "Int type parameters must have numSteps equal to the number of whole steps between min and max");
      break;
    }
    case Type::External:
      fxrackCheck(pluginParameter != nullptr || remotePluginParameter,
                  "External type parameters must have an associated plugin parameter");
      break;
    case Type::Bool:
      fxrackCheck(tessaro::nearlyEqual(min, 0.0f), "Bool type parameters must have a minimum value of 0");
      fxrackCheck(tessaro::nearlyEqual(max, 1.0f), "Bool type parameters must have a maximum value of 1");
      fxrackCheck(numSteps.has_value() && *numSteps == 2, "Bool type parameters must have numSteps equal to 2");
      break;
    case Type::Float:
      fxrackCheck(!numSteps.has_value(), "Float type parameters must not have numSteps defined");
      break;
  }
}
