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

// The choice texts as the one text under "options": joined with the separator, each separator,
// double quote and escape inside a text written after the escape.
juce::String joinChoiceTexts(const juce::StringArray& texts);
// The texts of such a text: split at every separator that is not escaped, each escaped character
// taken as itself (an escape at the very end, too). Always at least one text.
juce::StringArray splitChoiceTexts(const juce::String& joined);

}  // namespace tessaro
