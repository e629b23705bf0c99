// TsoCrash: the gain processor with a "crash" parameter (0 to 1, default 0): above 0.5 the next
// block of audio raises SIGSEGV. With TSO_TEST_CRASH_ON_LOAD=1 in its environment its construction
// does, so that loading or scanning it ends the process.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "gain_processor.h"

namespace {

class CrashProcessor : public tso_test_vst3::GainProcessor {
 public:
  CrashProcessor() : GainProcessor("TsoCrash") {
    const char* onLoad = std::getenv("TSO_TEST_CRASH_ON_LOAD");
    if (onLoad != nullptr && std::strcmp(onLoad, "1") == 0) std::raise(SIGSEGV);
    addParameter(crash = new juce::AudioParameterFloat(juce::ParameterID{"crash", 1}, "crash", 0.0f, 1.0f, 0.0f));
  }

 protected:
  void beforeBlock(int frames) override {
    if (frames > 0 && crash->get() > 0.5f) std::raise(SIGSEGV);
  }

 private:
  juce::AudioParameterFloat* crash = nullptr;
};

}  // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new CrashProcessor(); }
