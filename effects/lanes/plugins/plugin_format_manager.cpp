/*
 * Holds the manager only weakly behind a spin lock, so simultaneous first calls share one instance
 * and a call after its release builds another.
 */
#include "effects/lanes/plugins/plugin_format_manager.h"

std::shared_ptr<juce::AudioPluginFormatManager> sharedPluginFormatManager() {
  static juce::SpinLock lock;
  static std::weak_ptr<juce::AudioPluginFormatManager> current;
  const juce::SpinLock::ScopedLockType hold(lock);
  if (auto manager = current.lock()) return manager;
  auto manager = std::make_shared<juce::AudioPluginFormatManager>();
  manager->addFormat(new juce::VST3PluginFormat());
  current = manager;
  return manager;
}
