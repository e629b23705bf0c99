#pragma once
// Error texts of plug-in operations, shared by the effects engine, plug-in hosting and the
// JavaScript API.
#include <juce_core/juce_core.h>

namespace tessaro::plugin_errors {

const juce::String hostNotRunning{"The plugin host is not running"};
const juce::String hostUnreachable{"Could not reach out of process plugin host"};
const juce::String thirdPartyBypassed{"Third-party plugins are bypassed: the plugin host crashed repeatedly"};

}  // namespace tessaro::plugin_errors
