#pragma once
// fxrack's module functions over the plug-in list of the scan directory. Each call opens its own
// list on the directory and drops it; only the files in the directory remain.
#include <napi.h>

#include <juce_core/juce_core.h>

namespace tessaro::fxjs {

// The configured scan directory, or the default "Plugins" folder of the application data, found
// when the add-on loaded.
juce::File getPluginScanDir();

Napi::Value setPluginScannerDirectory(const Napi::CallbackInfo& info);
Napi::Value startPluginScan(const Napi::CallbackInfo& info);
Napi::Value removeDeadMansPedalFile(const Napi::CallbackInfo& info);
Napi::Value clearBlackListedPlugins(const Napi::CallbackInfo& info);
Napi::Value getPluginList(const Napi::CallbackInfo& info);
Napi::Value getPluginListWithoutScanning(const Napi::CallbackInfo& info);
Napi::Value getBlackListedPlugins(const Napi::CallbackInfo& info);

}  // namespace tessaro::fxjs
