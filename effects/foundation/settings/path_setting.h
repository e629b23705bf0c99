#pragma once
// A path setting that setter entry points write on their callers' threads while lanes, scans and
// the multi-effect loader read it on theirs; a mutex guards it.
#include <mutex>

#include <juce_core/juce_core.h>

namespace tessaro {

class PathSetting {
 public:
  juce::File get() const;
  void set(const juce::File& value);

 private:
  mutable std::mutex mutex_;
  juce::File value_;
};

// The external multi-effect library, set by the multi-effect path setters; empty until then.
PathSetting& multiEffectLibraryPath();
// The plug-in scan directory, set by the scanner directory setters; empty until then.
PathSetting& pluginScanDirectory();

// The folder "Plugins" in the application-data folder (a path only; it is not created).
juce::File defaultPluginScanDirectory();
// The scan directory setting, or the default when it is empty.
juce::File effectivePluginScanDirectory();

}  // namespace tessaro
