#pragma once
// The process-wide plug-in format manager (JUCE's VST3 format only), shared by every hosted plug-in:
// made when the first holder asks for it and freed with the last holder.
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

std::shared_ptr<juce::AudioPluginFormatManager> sharedPluginFormatManager();
