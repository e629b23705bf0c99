// Loopcloud: the common gain processor as an instrument of that name, for the engine's Loopcloud slot.
#include "gain_processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new tso_test_vst3::GainProcessor("Loopcloud"); }
