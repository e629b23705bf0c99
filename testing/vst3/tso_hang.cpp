// TsoHang: the gain processor with a "hang" parameter (0 to 1, default 0): above 0.5 the next block
// of audio never returns. With TSO_TEST_HANG_ON_LOAD=1 in its environment its construction never
// returns, so that loading or scanning it hangs the process.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "gain_processor.h"

namespace {

[[noreturn]] void hangForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

class HangProcessor : public tso_test_vst3::GainProcessor {
 public:
  HangProcessor() : GainProcessor("TsoHang") {
    const char* onLoad = std::getenv("TSO_TEST_HANG_ON_LOAD");
    if (onLoad != nullptr && std::strcmp(onLoad, "1") == 0) hangForever();
    addParameter(hang = new juce::AudioParameterFloat(juce::ParameterID{"hang", 1}, "hang", 0.0f, 1.0f, 0.0f));
  }

 protected:
  void beforeBlock(int frames) override {
    if (frames > 0 && hang->get() > 0.5f) hangForever();
  }

 private:
  juce::AudioParameterFloat* hang = nullptr;
};

}  // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new HangProcessor(); }
