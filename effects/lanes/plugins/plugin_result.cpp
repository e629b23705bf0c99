/*
 * Failures built here pass through error(), so they are logged before the caller sees them.
 */
#include "effects/lanes/plugins/plugin_result.h"

#include "effects/foundation/logging/logger.h"

using tessaro::LogLevel;

juce::String laneLogSuffix(const juce::String& laneLabel) {
  return laneLabel.isEmpty() ? juce::String() : " (for lane " + laneLabel + ")";
}

PluginResult PluginResult::success(const juce::Uuid& pluginId) { return PluginResult{pluginId, {}}; }

// The message must not be empty, since succeeded() tests the message alone.
PluginResult PluginResult::error(const juce::String& message, const juce::String& laneLabel) {
  TSO_LOG(LogLevel::Error, "PluginResult::error " + message + laneLogSuffix(laneLabel));
  // The lane appears only in the log line, not in the returned message.
  return PluginResult{std::nullopt, message};
}

PluginResult PluginResult::pluginNotFound(const juce::Uuid& pluginId, const juce::String& laneLabel) {
  return error("No plugin found for plugin id " + pluginId.toDashedString(), laneLabel);
}
