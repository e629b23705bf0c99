#pragma once
// The texts of the ALSA devices that JUCE's ALSA device types make into juce::String as given: the
// NAME, DESC and IOID hints of the "pcm" interface (from the ALSA configuration files, such as
// ~/.asoundrc and /etc/asound.conf) and each card's PCM and sub-device names. JUCE keeps texts that are
// not canonical UTF-8 as given and writes past their ends when it makes or copies them, so these are
// read first, with ALSA's own functions, in the order JUCE reads them.
#include <optional>

#include <juce_core/juce_core.h>

// "<which text> ... is not UTF-8 text" for the first such text that is not canonical UTF-8, none when
// all are.
std::optional<juce::String> alsaDeviceTextError();
