#pragma once
// The shape the Compressor and the Contour share: a module that turns its parameters into a
// DynamicsSettings record every block and hands it, with the audio, to its DynamicsProcessor.
#include "effects/modules/dynamics/dynamics_processor.h"
#include "effects/modules/module.h"

namespace tso {

class DynamicsModule : public Module {
 public:
  int category() const override { return int(ModuleCategory::Dynamics); }
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;

  // The processor's settings from the current parameter values.
  virtual DynamicsSettings makeSettings() const = 0;

 private:
  DynamicsProcessor processor_;
};

}  // namespace tso
