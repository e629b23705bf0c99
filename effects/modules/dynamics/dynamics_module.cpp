/*
 * Connects the module interface to the DynamicsProcessor: settings are rebuilt from the parameters
 * for each stretch of audio, then the stretch is processed in place. Non-finite handling is left
 * to processFinite, which receives the processing step and a reset as callbacks.
 */
#include "effects/modules/dynamics/dynamics_module.h"

#include <algorithm>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

void DynamicsModule::prepare(double sampleRate, int) {
  sampleRate = usableSampleRate(sampleRate);
  processor_.prepare(sampleRate);
  reset();
}

void DynamicsModule::reset() {
  // Settings go first because the processor's reset snaps its smoothers to the settings it has
  // stored.
  processor_.setSettings(makeSettings());
  processor_.reset();
}

void DynamicsModule::process(float* const* channels, int numChannels, int numSamples, const Transport*) {
  processFinite(
      channels, numChannels, nullptr, numSamples,
      [&](int offset, int length) {
        processor_.setSettings(makeSettings());
        if (numChannels < 1 || length < 1) return;
        // Mono gets a null second pointer; channels past the second are not passed to the
        // processor.
        float* piece[2] = {channels[0] + offset, numChannels > 1 ? channels[1] + offset : nullptr};
        processor_.process(piece, std::min(numChannels, 2), length);
      },
      [&] { reset(); });
}

}  // namespace tso
