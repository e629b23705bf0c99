#pragma once
// One adjustable value of the effects engine: its range, its kind and its current value. The value
// is one atomic word that the application's thread writes and audio threads read without a lock;
// each kind applies its rounding when the value is read.
#include <atomic>
#include <cstdint>
#include <optional>

#include <juce_audio_processors/juce_audio_processors.h>

class Parameter {
 public:
  enum class Type : std::int32_t { Float = 0, Int = 1, Bool = 2, Choice = 3, External = 4 };

  Parameter(juce::String id, juce::String name, Type type, float min, float max, float defaultValue,
            std::optional<int> numSteps, std::optional<float> centerValue, juce::StringArray options,
            juce::AudioProcessorParameter* pluginParameter, bool remotePluginParameter);
  Parameter(juce::String id, juce::String name, Type type, float min, float max, float defaultValue,
            std::optional<int> numSteps, std::optional<float> centerValue, juce::StringArray options,
            juce::AudioProcessorParameter* pluginParameter);
  // The name is the id; Int and Choice count their whole steps, Bool has two.
  Parameter(juce::String id, Type type, float min, float max, float defaultValue, std::optional<float> centerValue = {},
            juce::StringArray options = {});
  // Copies the current value; the plug-in's last change is not carried over.
  Parameter(const Parameter& other);
  Parameter& operator=(const Parameter&) = delete;
  ~Parameter() = default;

  // Stores the value clamped to the range; a NaN is refused and the value stays.
  void setValue(float newValue) noexcept;
  // The value as its kind reads it (Float and External clamped, Int and Choice truncated and
  // clamped to the truncated bounds, Bool 0 or 1).
  float getValue() const noexcept;
  bool getBoolValue() const noexcept;
  int getIntValue() const noexcept;

  // The number of whole steps of an Int or Choice range, floor(max - min) + 1 in single precision.
  static int wholeSteps(float min, float max) noexcept;

  const juce::String id;
  const juce::String name;
  const Type type;
  const float min;
  const float max;
  const float defaultValue;
  const std::optional<int> numSteps;
  const std::optional<float> centerValue;
  const juce::StringArray options;
  juce::AudioProcessorParameter* const pluginParameter;
  const bool remotePluginParameter;
  std::atomic<double> lastPluginChangeMs{0.0};
  std::atomic<float> value;

 private:
  void runConstructionChecks() const;
};
