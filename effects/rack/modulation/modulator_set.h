#pragma once
// The rack's modulators and the beat clock that follows the host transport. At every control tick it
// renders each modulator's output (0..1) and depth for the next 32 samples; the mapping set reads
// them for its modulator mappings and the same clock times quantised step changes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "effects/modules/transport.h"
#include "effects/rack/control/param_binding.h"
#include "effects/rack/modulation/modulator.h"

namespace tso {

class ControlBank;

class ModulatorSet {
 public:
  static constexpr int kWindow = 32;

  void build(const std::vector<ModulatorSpec>& specs, const ControlBank& controls);
  void prepare(double sampleRate);
  void reset();
  // At the start of every processed chunk, with the rack's sample counter.
  void syncTransport(std::int64_t position, const Transport& transport);
  void setEngaged(bool engaged, std::int64_t position);
  void render(std::int64_t position, const ControlBank& controls);
  double beatAt(std::int64_t position) const;
  std::optional<ParamBinding> findParam(std::string_view modulatorId, std::string_view paramId);
  bool ownsParamCell(const std::atomic<float>* cell) const;
  int indexOf(std::string_view id) const;
  int size() const { return int(modulators_.size()); }
  Modulator& modulator(int j) { return *modulators_[std::size_t(j)]; }
  const Modulator& modulator(int j) const { return *modulators_[std::size_t(j)]; }
  // Whether anything reads modulator j's outputs and depths past the first sample of a window; when
  // nothing does, renders fill in only that first sample. True for every modulator after build.
  void setWindowRead(int j, bool read);
  // The 32 outputs and depths of modulator j for the window of the last render.
  const float* outputs(int j) const { return outputs_.data() + std::size_t(j) * kWindow; }
  const float* depths(int j) const { return depths_.data() + std::size_t(j) * kWindow; }
  double tempo() const { return tempo_; }

 private:
  void anchor(std::int64_t position, double beat, double tempo);
  double predictedBeat(std::int64_t position) const;
  void renderEnds(Modulator& m, std::int64_t position, const Modulator::Clock& clock, bool crossfade, float* out,
                  float& depthOut, float depth);

  std::vector<std::unique_ptr<Modulator>> modulators_;
  std::vector<float> outputs_;
  std::vector<float> depths_;
  std::vector<bool> windowRead_;
  double sampleRate_ = 48000.0;
  bool engaged_ = true;
  bool synced_ = false;
  bool wasPlaying_ = false;
  std::int64_t anchorSample_ = 0;
  double anchorBeat_ = 0.0;
  double tempo_ = 120.0;
  double beatsPerSample_ = 120.0 / (60.0 * 48000.0);
  double slew_ = 0.0;
  std::int64_t slewLength_ = 2400;
  bool resynced_ = false;
  std::int32_t crossfadeLength_ = 240;
};

}  // namespace tso
