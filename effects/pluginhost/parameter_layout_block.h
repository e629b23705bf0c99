#pragma once
// A parameter layout as it crosses the plug-in host channel: the bytes of a "ParameterLayout" tree
// with one "Parameter" child per parameter, in layout order, held by a juce::var.
#include <juce_core/juce_core.h>

#include "effects/lanes/parameters/parameter_layout.h"

namespace tessaro {

juce::var toValueTree(const ParameterLayout& layout);
// An empty layout for a value that holds no bytes or no readable tree. Parameters of the External
// kind become remote ones (their plug-in lives in the host); a kind outside 0 to 4 reads as Float, so
// that every later parameter keeps its position.
ParameterLayout parameterLayoutFromValueTree(const juce::var& value);

}  // namespace tessaro
