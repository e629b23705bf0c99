// TsoSpare: the common gain processor under a fourth name, so that a lane's group can hold four
// different plug-ins.
#include "gain_processor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new tso_test_vst3::GainProcessor("TsoSpare"); }
