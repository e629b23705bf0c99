// TsoGain: the common gain processor under its own name.
#include "gain_processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new tso_test_vst3::GainProcessor("TsoGain"); }
