#pragma once
// "tso.convolver": adds a wet signal from one of six sources: a convolution with a generated
// impulse response ("hall", "room", "burst") or with one taken from an audio asset ("file"), or a
// generated texture that follows the input level ("tone_bed", "noise_bed"). The convolution has no
// latency: the first 64 taps run directly, the rest in JUCE's convolution one 64-sample frame
// later. Impulse responses are built by a worker thread and handed over without locks.
#include <cstdint>
#include <memory>

#include "effects/modules/module.h"

namespace tso {

class Convolver : public Module {
 public:
  enum Param { kSource = 0, kMix, kTone, kRegen, kLength, kLevel, kBedNote, kBend, kBedOffset, kFollow, kBedColour,
               kTempoFit };
  class Impl;

  Convolver();
  ~Convolver() override;

  std::string_view id() const override { return "tso.convolver"; }
  std::span<const ParamSpec> params() const override;
  std::string_view displayName() const override { return "TSO Convolver"; }
  int category() const override { return int(ModuleCategory::Space); }
  int variantClass() const override;
  double tailSeconds() const override;
  void prepare(double sampleRate, int maxBlockSize) override;
  void reset() override;
  void process(float* const* channels, int numChannels, int numSamples, const Transport* transport) override;
  bool setAsset(const AssetData& asset) override;

  // The impulse response in use, whether the module idles and whether a built response waits to be
  // taken by the next process call.
  int activeIrLength() const;
  int activeIrCode() const;
  bool idle() const;
  bool responseWaiting() const;

 private:
  friend class Impl;
  std::shared_ptr<const AssetData> asset_;
  std::uint64_t assetHash_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tso
