/*
 * Holds two path settings shared between threads and works out which scan directory applies. Paths
 * go in and out as copies under the setting's mutex, so a caller's copy stays as it was when
 * another thread sets a new one.
 */
#include "effects/foundation/settings/path_setting.h"

#include "effects/foundation/settings/application_data_directory.h"

namespace tessaro {

juce::File PathSetting::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

void PathSetting::set(const juce::File& value) {
  std::lock_guard lock(mutex_);
  value_ = value;
}

PathSetting& multiEffectLibraryPath() {
  static PathSetting setting;
  return setting;
}

PathSetting& pluginScanDirectory() {
  static PathSetting setting;
  return setting;
}

namespace {

// Both settings exist from load on, before any entry point runs.
[[maybe_unused]] const bool settingsMadeAtLoad = (multiEffectLibraryPath(), pluginScanDirectory(), true);

}  // namespace

juce::File defaultPluginScanDirectory() { return getApplicationDataDirectory().getChildFile("Plugins"); }

juce::File effectivePluginScanDirectory() {
  // Read once, so the test and the result see the same value even if a setter runs in between.
  const juce::File configured = pluginScanDirectory().get();
  return configured == juce::File() ? defaultPluginScanDirectory() : configured;
}

}  // namespace tessaro
