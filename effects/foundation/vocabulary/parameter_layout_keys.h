#pragma once
// The keys under which plug-in hosting writes a parameter layout as a tree for the channel: a tree of
// type "ParameterLayout" with one "Parameter" child per parameter, in layout order. The keys are
// stored as text and turned into identifiers where they are used.
#include <juce_core/juce_core.h>

namespace tessaro::layout_keys {

const juce::String ParameterLayout{"ParameterLayout"};
const juce::String Parameter{"Parameter"};

const juce::String id{"id"};
const juce::String name{"name"};
const juce::String type{"type"};
const juce::String min{"min"};
const juce::String max{"max"};
const juce::String defaultValue{"defaultValue"};
const juce::String numSteps{"numSteps"};        // only when the parameter has steps
const juce::String centerValue{"centerValue"};  // only when the parameter has a centre
const juce::String options{"options"};          // only when there is at least one choice

// Joins the choice texts under "options". Inside a text the separator, the double quote and the
// escape itself are written after the escape, so that every text reads back as it was written.
const juce::String optionsSeparator{"|"};
const juce::String optionsEscape{"\\"};

}  // namespace tessaro::layout_keys
