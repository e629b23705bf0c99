#pragma once
// The results of plug-in operations: failures travel as an error message, never as an exception.
#include <optional>

#include <juce_audio_processors/juce_audio_processors.h>

#include "effects/lanes/parameters/parameter_layout.h"
#include "effects/lanes/plugins/plugin_visibility.h"

struct PluginResult {
  std::optional<juce::Uuid> pluginId;
  juce::String errorMessage;  // empty on success

  bool succeeded() const noexcept { return errorMessage.isEmpty(); }

  static PluginResult success(const juce::Uuid& pluginId);
  // Logs "PluginResult::error <message>" at ERROR, naming the lane when a label is given.
  static PluginResult error(const juce::String& message, const juce::String& laneLabel);
  static PluginResult pluginNotFound(const juce::Uuid& pluginId, const juce::String& laneLabel);

  // The same error inside a larger result, whose other fields keep their defaults.
  template <typename Result>
  static Result errorAs(const juce::String& message, const juce::String& laneLabel) {
    Result result;
    static_cast<PluginResult&>(result) = error(message, laneLabel);
    return result;
  }
  template <typename Result>
  static Result pluginNotFoundAs(const juce::Uuid& pluginId, const juce::String& laneLabel) {
    Result result;
    static_cast<PluginResult&>(result) = pluginNotFound(pluginId, laneLabel);
    return result;
  }
};

struct LoadPluginResult : PluginResult {
  juce::PluginDescription description;  // the description that was asked for
  std::optional<ParameterLayout> parameterLayout;
};

struct GetPluginStateResult : PluginResult {
  juce::MemoryBlock state;
};

struct PluginVisibilityResult : PluginResult {
  PluginVisibility visibility = PluginVisibility::Hidden;
};

// " (for lane <label>)", or nothing without a label.
juce::String laneLogSuffix(const juce::String& laneLabel);
